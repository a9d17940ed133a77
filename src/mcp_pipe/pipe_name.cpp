#include "mcp_pipe/pipe_name.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace mcp_pipe {

std::string pipe_name_for_token(std::string_view token) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
    // Run-time threads live as long as the process; drop the per-thread state
    // OpenSSL keeps for them rather than leave it behind at exit.
    OPENSSL_thread_stop();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = R"(\\.\pipe\kinetrope-mcp-)";
    for (unsigned char byte : digest) {
        name += kHex[byte >> 4];
        name += kHex[byte & 0x0F];
    }
    return name;
}

}  // namespace mcp_pipe
