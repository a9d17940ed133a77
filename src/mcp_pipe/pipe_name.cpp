#include "mcp_pipe/pipe_name.hpp"

#include <openssl/crypto.h>

#include "platform/digest.hpp"

namespace mcp_pipe {

std::string pipe_name_for_token(std::string_view token) {
    std::string name = R"(\\.\pipe\kinetrope-mcp-)" + platform::sha256_hex(token);
    // Run-time threads live as long as the process; drop the per-thread state
    // OpenSSL keeps for them rather than leave it behind at exit.
    OPENSSL_thread_stop();
    return name;
}

}  // namespace mcp_pipe
