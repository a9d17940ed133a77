#pragma once
#include <string>
#include <string_view>

namespace mcp_pipe {

// "\\.\pipe\kinetrope-mcp-" + the 64 lowercase hex digits of SHA-256 over the
// token's bytes exactly as given (87 characters). The socket layer maps it to
// a socket in the per-user runtime directory.
std::string pipe_name_for_token(std::string_view token);

}  // namespace mcp_pipe
