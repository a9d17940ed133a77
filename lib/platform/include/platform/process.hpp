#pragma once
// The running executable and starting other programs.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace platform {

// Full path of the running executable (/proc/self/exe); after the file was
// replaced (an installed update), the path of the file that replaced it.
Result<std::filesystem::path> executable_path();

// The machine's hardware name as `uname -m` reports it ("x86_64",
// "aarch64"); "unknown" when the system does not say.
std::string machine_name();

// This process's command line as the system started it, program path first.
std::vector<std::string> own_command_line();

// Raises this process's soft limit on open descriptors to its hard limit, as
// programs that hold many sockets do; the default soft limit (often 1024)
// would otherwise be the ceiling for every connection. nullopt on success.
std::optional<OsError> raise_open_file_limit();

// Marks every descriptor from `first` up close-on-exec, whoever opened it:
// for a process about to re-execute itself, so that the new image starts with
// nothing of the old one beyond the standard streams (some libraries, the web
// engine's among them, open files without close-on-exec).
void close_descriptors_on_exec(int first);

// The direct children of this process (running or ended but not yet reaped).
std::vector<int> child_processes();

// The short name the kernel keeps for process `pid` (/proc/<pid>/comm, at most
// 15 bytes), also while it waits to be reaped; nullopt when there is none.
std::optional<std::string> process_name(int pid);

// Ends the children `pids` and reaps them: first gives them `grace` to end on
// their own, then asks the rest to end (SIGTERM) and gives them `grace`
// again, then kills what is left. A child that whoever started it reaps first
// (its own child watch) is left to that; the others are reaped here, so none
// is left behind as a zombie. `between_checks` runs between two looks (for
// example one turn of a main loop that the children's owner needs).
void end_child_processes(const std::vector<int>& pids, std::chrono::milliseconds grace,
                         const std::function<void()>& between_checks);

// Starts `program` with `args` (argv[1..]) without a shell, its standard input,
// output and error on /dev/null, in a session of its own, inheriting the
// environment and the working directory. It is never waited for by the caller:
// a detached thread reaps exactly this child so no zombie is left and no other
// child's status is taken. nullopt on success.
std::optional<OsError> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace platform
