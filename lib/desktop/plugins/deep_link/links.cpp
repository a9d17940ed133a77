/*
 * Recognises deep links in command lines, reads the configured schemes and converts links to and
 * from the JSON event payload. Both URL tests rest on scheme_of_url, which rewrites the text into
 * RFC form, lets Boost.URL parse it and yields the lower-cased scheme. parse_settings lower-cases
 * the configured schemes too, so is_link_of can compare exactly. The rewritten form serves the
 * test alone: links are handed on as they were received. CurrentLink guards its list with a mutex,
 * so set and get may run on different threads.
 */
#include "desktop/plugins/deep_link/links.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

namespace desktop::plugins::deep_link {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// URL parsers of the WHATWG kind accept characters that RFC 3986 does not and
// percent-encode them (spaces, quotes, braces, non-ASCII, a stray '%'); they
// also drop tabs and newlines and trim C0 controls and spaces at both ends.
// Bring the text into RFC form the same way before Boost.URL reads it.
std::string to_rfc_form(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    bool in_fragment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        // Non-ASCII text is encoded byte by byte, so a two-byte character C3 A9 becomes %C3%A9.
        bool encode = c < 0x20 || c >= 0x7F ||
                      std::string_view(" \"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
        // A '%' stays only when two hex digits follow: "%41" is kept, while "100%" becomes
        // "100%25" and a cut-off "%4" becomes "%254".
        if (c == '%' && !(i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]))) encode = true;
        // The first '#' opens the fragment and stays; a later one is data and is encoded, so
        // "a#b#c" becomes "a#b%23c".
        if (c == '#') {
            encode = in_fragment;
            in_fragment = true;
        }
        if (encode) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool is_special_scheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// The lower-cased scheme of an absolute URL, nullopt when `text` is none.
std::optional<std::string> scheme_of_url(std::string_view text) {
    const std::string rfc = to_rfc_form(text);  // the parsed view points into it
    const auto parsed = boost::urls::parse_uri(rfc);
    if (!parsed) return std::nullopt;
    std::string scheme = lower(parsed->scheme());
    // The RFC grammar allows "http:x" without a host. That is refused here, while a custom scheme
    // such as "myapp:open" needs none.
    if (is_special_scheme(scheme) && parsed->encoded_host().empty()) return std::nullopt;
    return scheme;
}

bool parses_as_url(std::string_view text) { return scheme_of_url(text).has_value(); }

}  // namespace

DeepLinkSettings parse_settings(const nlohmann::json& plugin_settings) {
    DeepLinkSettings settings;
    // A missing or wrongly typed level leaves the scheme list empty, and then no text counts as a
    // link.
    if (!plugin_settings.is_object()) return settings;
    const auto desktop = plugin_settings.find("desktop");
    if (desktop == plugin_settings.end() || !desktop->is_object()) return settings;
    const auto schemes = desktop->find("schemes");
    if (schemes == desktop->end() || !schemes->is_array()) return settings;
    for (const auto& s : *schemes) {
        if (s.is_string()) settings.schemes.push_back(lower(s.get<std::string>()));
    }
    return settings;
}

bool is_link_of(std::string_view text, const std::vector<std::string>& schemes) {
    const auto scheme = scheme_of_url(text);
    return scheme && std::find(schemes.begin(), schemes.end(), *scheme) != schemes.end();
}

std::optional<std::string> link_from_arguments(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& schemes) {
    // Exactly two entries are required: {"app", "x:y"} gives the link, {"app", "--flag", "x:y"}
    // gives nothing.
    if (arguments.size() != 2 || !is_link_of(arguments[1], schemes)) return std::nullopt;
    return arguments[1];
}

std::string encode_new_url_payload(const std::string& url) {
    // With the default handler dump would throw on invalid UTF-8; replace writes U+FFFD instead.
    return nlohmann::json::array({url}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> decode_new_url_payload(std::string_view json_text) {
    // nlohmann accepts trailing white space and nothing else after the value.
    const auto value = nlohmann::json::parse(json_text, nullptr, false);
    if (value.is_discarded() || !value.is_array()) return std::nullopt;
    std::vector<std::string> urls;
    for (const auto& item : value) {
        // One item that is no string or no URL rejects the whole payload. An empty array is valid
        // and gives an empty list.
        if (!item.is_string()) return std::nullopt;
        auto text = item.get<std::string>();
        if (!parses_as_url(text)) return std::nullopt;
        urls.push_back(std::move(text));
    }
    return urls;
}

void CurrentLink::set(std::vector<std::string> urls) {
    std::lock_guard lock(mutex_);
    urls_ = std::move(urls);
}

std::optional<std::vector<std::string>> CurrentLink::get() const {
    // The copy is made under the lock, so a later set cannot change what the caller holds.
    std::lock_guard lock(mutex_);
    return urls_;
}

}  // namespace desktop::plugins::deep_link
