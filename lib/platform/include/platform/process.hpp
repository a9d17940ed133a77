#pragma once
// The running executable and starting other programs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace platform {

// Full path of the running executable (/proc/self/exe); after the file was
// replaced (an installed update), the path of the file that replaced it.
Result<std::filesystem::path> executable_path();

// This process's command line as the system started it, program path first.
std::vector<std::string> own_command_line();

// Raises this process's soft limit on open descriptors to its hard limit, as
// programs that hold many sockets do; the default soft limit (often 1024)
// would otherwise be the ceiling for every connection. nullopt on success.
std::optional<OsError> raise_open_file_limit();

// Starts `program` with `args` (argv[1..]) without a shell, its standard input,
// output and error on /dev/null, in a session of its own, inheriting the
// environment and the working directory. It is never waited for by the caller:
// a detached thread reaps exactly this child so no zombie is left and no other
// child's status is taken. nullopt on success.
std::optional<OsError> spawn_detached(const std::filesystem::path& program,
                                      const std::vector<std::string>& args);

}  // namespace platform
