#pragma once
// Pure pieces of serving the app's own pages: the policy header of an HTML page,
// content types, and mapping a request URI onto an asset path.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::detail {

// The policy with the page's script hashes added to its script-src list: right
// after "script-src 'self' 'wasm-unsafe-eval'" when present, else at the end of
// the script-src directive; a policy without script-src is returned unchanged.
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

struct ContentType {
    std::string mime;    // for the response's content type
    std::string header;  // for the Content-Type header (with charset for text)
};
ContentType content_type_for(std::string_view path);
bool is_html_path(std::string_view path);

// "<scheme>://localhost/<path>?q#f" -> "/<path>" (percent-decoded); nullopt when
// the URI is not of that scheme and host. "/" is not mapped to anything.
std::optional<std::string> asset_path_of(std::string_view uri, std::string_view scheme);

// The page URL a window config names: relative application paths join the
// app's origin; absolute URLs (with "://") are used as they are.
std::string page_url_for(std::string_view url, std::string_view scheme);

// Whether a page URI is of the app's own origin.
bool is_local_uri(std::string_view uri, std::string_view scheme);

// Where a navigation of a window's web view may go: the app's own origin and
// the window's configured start page stay in the view; an http or https address
// is refused there and opened in the system browser; anything else (file:,
// data:, other schemes) is refused.
enum class NavigationVerdict { Stay, OpenInBrowser, Refuse };
NavigationVerdict navigation_verdict(std::string_view uri, std::string_view scheme, std::string_view start_uri);

// From browser arguments such as "... --remote-debugging-port=9222
// --remote-debugging-address=127.0.0.1": "127.0.0.1:9222" (the address
// defaults to 127.0.0.1); nullopt without a port argument.
std::optional<std::string> inspector_server_from_args(std::string_view args);

}  // namespace desktop::detail
