/*
 * Decides from a request's headers alone whether it may pass to the MCP transport. The Beast
 * overload only gathers the headers into a GateHeaders; the other overload holds the rules. Host
 * and Origin are judged before the token, so a wrong Host gives forbidden even with the right
 * token.
 */
#include "mcp/bearer.hpp"

#include <openssl/crypto.h>

namespace mcp {
namespace {

namespace http = boost::beast::http;

// Empty text passes, so the comparison that follows has to turn an empty header away.
bool is_visible_ascii_or_tab(std::string_view text) {
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// Length first (it is not secret), then every byte, so the time taken does not
// tell how much of the token matched.
bool equals_in_constant_time(std::string_view given, std::string_view expected) {
    // Equal lengths also keep the comparison below from reading past the end of the shorter text.
    if (given.size() != expected.size()) return false;
    return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

std::shared_ptr<const ExpectedAuthorization> ExpectedAuthorization::for_token(std::string_view token) {
    return std::make_shared<const ExpectedAuthorization>(ExpectedAuthorization{"Bearer " + std::string(token)});
}

Admission require_bearer_token(const ExpectedAuthorization& expected, const GateHeaders& headers) {
    if (!headers.host) return Admission::forbidden;
    if (!is_visible_ascii_or_tab(*headers.host) || *headers.host != kExpectedHost) return Admission::forbidden;

    if (headers.has_origin) return Admission::forbidden;

    if (!headers.authorization) return Admission::unauthorized;
    const std::string_view given = *headers.authorization;
    if (!is_visible_ascii_or_tab(given) || !equals_in_constant_time(given, expected.value)) {
        return Admission::unauthorized;
    }
    return Admission::admitted;
}

Admission require_bearer_token(const ExpectedAuthorization& expected, const http::fields& headers) {
    const auto value = [&](http::field name) -> std::optional<std::string_view> {
        const auto found = headers.find(name);
        if (found == headers.end()) return std::nullopt;
        // A view into the header storage, so `headers` must outlive the check.
        return std::string_view(found->value().data(), found->value().size());
    };
    return require_bearer_token(
        expected, GateHeaders{value(http::field::host), headers.find(http::field::origin) != headers.end(),
                              value(http::field::authorization)});
}

}  // namespace mcp
