#pragma once
// The gate in front of every request of the loopback endpoint: the Host must be
// "127.0.0.1:17845", no Origin may be present, and Authorization must equal
// "Bearer " + the access token.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace mcp {

inline constexpr std::string_view kExpectedHost = "127.0.0.1:17845";

// "Bearer " + token, built once per router and shared read-only.
struct ExpectedAuthorization {
    std::string value;
    static std::shared_ptr<const ExpectedAuthorization> for_token(std::string_view token);
};

enum class Admission { admitted, forbidden /*403*/, unauthorized /*401*/ };

// The headers the gate reads: the first Host and Authorization field, and
// whether any Origin field is present.
struct GateHeaders {
    std::optional<std::string_view> host;
    bool has_origin = false;
    std::optional<std::string_view> authorization;
};

// Decides on the request's headers alone; the first failing check answers.
Admission require_bearer_token(const ExpectedAuthorization& expected, const GateHeaders& headers);
Admission require_bearer_token(const ExpectedAuthorization& expected, const boost::beast::http::fields& headers);

}  // namespace mcp
