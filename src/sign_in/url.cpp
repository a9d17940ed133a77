#include "sign_in/url.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <boost/url/parse.hpp>

namespace sign_in {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// The special schemes other than "file", with their default ports.
std::optional<std::string_view> default_port_of(std::string_view scheme) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSpecial{
        {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}}};
    for (const auto& [name, port] : kSpecial) {
        if (name == scheme) return port;
    }
    return std::nullopt;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What browsers forgive before parsing: surrounding spaces and control
// characters are trimmed, tabs and newlines dropped, and behind the authority
// bytes that may not stand in a URL as they are (spaces, non-ASCII, a "%" that
// starts no escape, a few punctuation marks) are percent-encoded.
std::string forgiving_text(std::string_view text) {
    auto is_c0_or_space = [](unsigned char c) { return c <= 0x20; };
    while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') kept += c;
    }
    text = kept;
    // The authority is left alone: what a host may not hold stays refused.
    std::size_t from = text.find(':');
    if (from == std::string_view::npos) return kept;
    ++from;
    if (text.substr(from, 2) == "//") from = std::min(text.find_first_of("/?#", from + 2), text.size());
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(text.substr(0, from));
    out.reserve(text.size());
    for (std::size_t i = from; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool stray_percent = c == '%' && !(i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]));
        const bool encode = c <= 0x20 || c >= 0x7f || stray_percent || c == '"' || c == '<' || c == '>' || c == '`' ||
                            c == '{' || c == '}' || c == '|' || c == '^';
        if (encode) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::optional<boost::urls::url> parse_absolute_url(std::string_view text) {
    const std::string forgiven = forgiving_text(text);
    auto parsed = boost::urls::parse_uri(forgiven);
    if (!parsed) return std::nullopt;
    try {
        boost::urls::url url(*parsed);
        const std::string scheme = ascii_lower(url.scheme());
        url.set_scheme(scheme);
        if (auto default_port = default_port_of(scheme)) {
            if (!url.has_authority() || url.encoded_host().empty()) return std::nullopt;
            url.set_encoded_host(ascii_lower(url.encoded_host()));
            if (url.has_port() && (url.port().empty() || url.port() == *default_port)) url.remove_port();
            if (url.encoded_path().empty()) url.set_path_absolute(true);
        }
        // "https://@host" has an empty user name and no password, as "https://host".
        if (url.has_userinfo() && url.encoded_user().empty() && url.encoded_password().empty()) {
            url.remove_userinfo();
        }
        return url;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace sign_in
