/*
 * Turns strings into the decisions needed to serve the app's own pages, without touching WebKit or
 * any state shared between calls. One origin test, strip_origin, underlies three of them: which
 * asset a URI names, whether a page counts as local and whether a navigation stays in the view.
 * The rest adds script hashes to a policy, picks content types by extension, forms start URLs and
 * reads the inspector address from browser arguments. Input that does not match yields an empty
 * optional, a fallback value or the text unchanged.
 */
#include "page_serving.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace desktop::detail {

std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
    std::string out(policy);
    if (hashes.empty()) return out;
    std::string joined;
    for (const auto& hash : hashes) joined += " " + hash;

    constexpr std::string_view preferred = "script-src 'self' 'wasm-unsafe-eval'";
    // The hashes go right behind this source list, and sources that followed it stay behind them.
    // Each hash in joined brings its own leading space.
    if (auto at = out.find(preferred); at != std::string::npos) {
        out.insert(at + preferred.size(), joined);
        return out;
    }
    // Find the script-src directive at a directive start.
    std::size_t pos = 0;
    while ((pos = out.find("script-src", pos)) != std::string::npos) {
        // A hit inside a longer name does not count: script-src-elem fails whole_name, and the
        // search goes on behind the hit.
        bool at_start = pos == 0 || out[pos - 1] == ';' || out[pos - 1] == ' ';
        std::size_t after = pos + std::string_view("script-src").size();
        bool whole_name = after == out.size() || out[after] == ' ' || out[after] == ';';
        if (at_start && whole_name) {
            // The directive ends at its semicolon or at the end of the policy. Spaces before that
            // end are stepped over, so "script-src 'self' ; img-src *" gets the hashes directly
            // after 'self'.
            std::size_t end = out.find(';', after);
            if (end == std::string::npos) end = out.size();
            while (end > after && out[end - 1] == ' ') --end;
            out.insert(end, joined);
            return out;
        }
        pos = after;
    }
    return out;
}

static std::string lower_extension(std::string_view path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: /v1.2/readme has no extension, while
    // /a/B.JS gives js.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

ContentType content_type_for(std::string_view path) {
    struct Known {
        std::string_view ext, mime;
        bool text;
    };
    static constexpr std::array<Known, 22> known{{
        {"html", "text/html", true},       {"htm", "text/html", true},          {"js", "text/javascript", true},
        {"mjs", "text/javascript", true},  {"css", "text/css", true},           {"json", "application/json", true},
        {"map", "application/json", true}, {"wasm", "application/wasm", false}, {"svg", "image/svg+xml", true},
        {"png", "image/png", false},       {"jpg", "image/jpeg", false},        {"jpeg", "image/jpeg", false},
        {"gif", "image/gif", false},       {"webp", "image/webp", false},       {"ico", "image/x-icon", false},
        {"woff", "font/woff", false},      {"woff2", "font/woff2", false},      {"ttf", "font/ttf", false},
        {"otf", "font/otf", false},        {"txt", "text/plain", true},         {"md", "text/markdown", true},
        {"xml", "application/xml", true},
    }};
    const std::string ext = lower_extension(path);
    for (const auto& k : known) {
        if (k.ext == ext) {
            // The charset goes into the header form only; mime stays bare for text types too.
            std::string mime(k.mime);
            return {mime, k.text ? mime + "; charset=utf-8" : mime};
        }
    }
    // Extensionless files of a web build (such as _headers) are text.
    if (ext.empty()) return {"text/plain", "text/plain; charset=utf-8"};
    return {"application/octet-stream", "application/octet-stream"};
}

bool is_html_path(std::string_view path) {
    auto ext = lower_extension(path);
    return ext == "html" || ext == "htm";
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static std::optional<std::string_view> strip_origin(std::string_view uri, std::string_view scheme) {
    std::string prefix = std::string(scheme) + "://localhost";
    if (uri.size() < prefix.size()) return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only the URI side is lowered, so the scheme passed in has to be lowercase already.
        if (std::tolower(static_cast<unsigned char>(uri[i])) != prefix[i]) return std::nullopt;
    }
    std::string_view rest = uri.substr(prefix.size());
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
    return rest;
}

std::optional<std::string> asset_path_of(std::string_view uri, std::string_view scheme) {
    auto rest = strip_origin(uri, scheme);
    if (!rest) return std::nullopt;
    std::string_view raw = *rest;
    // find gives npos, the largest value, for an absent mark, so min picks the earlier mark or
    // keeps everything. Cutting before decoding leaves an encoded %3F as part of the path.
    raw = raw.substr(0, std::min(raw.find('?'), raw.find('#')));
    if (raw.empty()) raw = "/";
    std::string path;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Decoding is a single pass: %20 becomes a space and %2541 becomes %41, not A. An
        // incomplete or non-hex escape is copied as it stands.
        if (raw[i] == '%' && i + 2 < raw.size()) {
            int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
            if (hi >= 0 && lo >= 0) {
                path += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        path += raw[i];
    }
    return path;
}

std::string page_url_for(std::string_view url, std::string_view scheme) {
    auto scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos &&
        url.substr(0, scheme_end).find_first_of("/?#") == std::string_view::npos) {
        return std::string(url);
    }
    std::string out = std::string(scheme) + "://localhost";
    if (url.empty() || url[0] != '/') out += '/';
    out += url;
    return out;
}

bool is_local_uri(std::string_view uri, std::string_view scheme) { return strip_origin(uri, scheme).has_value(); }

static bool has_scheme(std::string_view uri, std::string_view scheme_with_colon) {
    if (uri.size() < scheme_with_colon.size()) return false;
    for (std::size_t i = 0; i < scheme_with_colon.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme_with_colon[i]) return false;
    }
    return true;
}

NavigationVerdict navigation_verdict(std::string_view uri, std::string_view scheme, std::string_view start_uri) {
    // The start page is compared as a whole string, so a configured web address stays in the view
    // but another page of the same site does not.
    if (is_local_uri(uri, scheme) || (!uri.empty() && uri == start_uri)) return NavigationVerdict::Stay;
    if (has_scheme(uri, "http://") || has_scheme(uri, "https://")) return NavigationVerdict::OpenInBrowser;
    return NavigationVerdict::Refuse;
}

static std::optional<std::string> flag_value(std::string_view args, std::string_view flag) {
    std::size_t pos = 0;
    while ((pos = args.find(flag, pos)) != std::string_view::npos) {
        // The flag counts only at the start or after a space, not inside another word.
        if (pos == 0 || args[pos - 1] == ' ') {
            std::size_t start = pos + flag.size();
            // The value runs up to the next space followed by two dashes, so it may itself contain
            // spaces.
            std::size_t end = args.find(" --", start);
            if (end == std::string_view::npos) end = args.size();
            return std::string(args.substr(start, end - start));
        }
        pos += flag.size();
    }
    return std::nullopt;
}

std::optional<std::string> inspector_server_from_args(std::string_view args) {
    auto port = flag_value(args, "--remote-debugging-port=");
    if (!port) return std::nullopt;
    auto address = flag_value(args, "--remote-debugging-address=").value_or("127.0.0.1");
    return address + ":" + *port;
}

}  // namespace desktop::detail
