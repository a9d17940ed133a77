#pragma once
// Absolute URLs read the way a browser reads them where sign-in depends on it.
#include <optional>
#include <string_view>

#include <boost/url/url.hpp>

namespace sign_in {

// The program's own URL scheme; the callback comes back on it.
inline constexpr std::string_view kAppScheme = "com.kinetrope.desktop";

// An absolute URL (a scheme, then the rest), or nullopt for relative
// references and text that is no URL. As browsers do, the scheme is
// lower-cased; the special schemes (http, https, ws, wss, ftp) need a host,
// which is lower-cased, drop their default port and get "/" for an empty path;
// spaces, non-ASCII bytes and a stray "%" are percent-encoded as browsers do.
std::optional<boost::urls::url> parse_absolute_url(std::string_view text);

}  // namespace sign_in
