/*
 * Vets a start address, then adds the sign-in parameters to its query. The text goes through
 * parse_absolute_url first, so the scheme comparison sees lower case. append_sign_in_pairs takes
 * the parsed url by value and checks nothing itself, so check_start_url has to come before it.
 */
#include "sign_in/start_url.hpp"

#include "sign_in/url.hpp"

namespace sign_in {

namespace {

// application/x-www-form-urlencoded: the byte set left alone, space as "+".
std::string form_encode(std::string_view text) {
    std::string out;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                           c == '-' || c == '.' || c == '_';
        if (plain) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High nibble first: "/" is 0x2F and becomes "%2F".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void append_pair(std::string& query, std::string_view key, std::string_view value) {
    if (!query.empty()) query += '&';
    query += form_encode(key);
    query += '=';
    query += form_encode(value);
}

}  // namespace

std::string invalid_sign_in_url() { return "The sign-in URL is invalid."; }

Result<boost::urls::url> check_start_url(std::string_view text) {
    auto url = parse_absolute_url(text);
    if (!url) return SignInError{invalid_sign_in_url()};
    if (url->scheme() != "https" || !url->encoded_user().empty() || url->has_password()) {
        return SignInError{std::string(kNotHttpsText)};
    }
    return std::move(*url);
}

std::string append_sign_in_pairs(boost::urls::url url, std::string_view challenge) {
    // An existing query stays in front: "a=1" grows to "a=1&desktop=1&callback=app&challenge=...".
    std::string query = url.has_query() ? std::string(url.encoded_query()) : std::string();
    append_pair(query, "desktop", "1");
    append_pair(query, "callback", "app");
    append_pair(query, "challenge", challenge);
    // The pairs are percent-encoded by now, so the encoded setter takes them as they are.
    url.set_encoded_query(query);
    return std::string(url.buffer());
}

}  // namespace sign_in
