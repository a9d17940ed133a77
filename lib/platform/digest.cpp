/*
 * Hashes the whole input in one OpenSSL call, keeping no state between calls; empty input is
 * allowed.
 */
#include "platform/digest.hpp"

#include <openssl/sha.h>

#include "platform/text.hpp"

namespace platform {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hex_lower(digest);
}

}  // namespace platform
