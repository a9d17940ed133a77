// The sign-in callback URL: any text is either refused or accepted with fields
// that match it (the program's scheme, the callback path, no authority or
// fragment, "state" once and equal, the code as Boost.URL decodes it); and a
// callback built here from arbitrary state and code is accepted with that very
// code when both are valid UTF-8 and the code's length is allowed, and refused
// when the state is not valid UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include <boost/url/url.hpp>

#include "check.hpp"
#include "sign_in/callback.hpp"
#include "sign_in/url.hpp"
#include "utf8.hpp"

namespace {

// The value of `key` in the query as Boost.URL decodes it ("+" as space);
// absent unless it occurs exactly once.
std::optional<std::string> reference_value(const boost::urls::url& url, std::string_view key) {
    std::optional<std::string> found;
    int count = 0;
    for (const auto& param : boost::urls::url_view(url).params(boost::urls::encoding_opts(true))) {
        if (param.key != key) continue;
        ++count;
        found = param.has_value ? param.value : std::string();
    }
    if (count != 1) return std::nullopt;
    return found;
}

void check_any_text(std::string_view text, std::string_view state) {
    const auto url = sign_in::parse_absolute_url(text);
    if (!url) return;
    const auto callback = sign_in::parse_sign_in_callback(*url, state);
    if (!callback) return;
    FUZZ_CHECK(url->scheme() == sign_in::kAppScheme);
    FUZZ_CHECK(!url->has_authority() && !url->has_fragment() && url->encoded_path() == "/auth/callback");
    const auto given_state = reference_value(*url, "state");
    FUZZ_CHECK(given_state && fuzz::is_valid_utf8(*given_state) && *given_state == state);
    const auto error = reference_value(*url, "error");
    if (callback->kind == sign_in::SignInCallback::Kind::failure) {
        FUZZ_CHECK(sign_in::query_value(*url, "error").has_value());
        FUZZ_CHECK(callback->text == sign_in::kCancelledText || callback->text == sign_in::kNoEmailText ||
                   callback->text == sign_in::kFailedText);
        if (error && *error == "access_denied") FUZZ_CHECK(callback->text == sign_in::kCancelledText);
    } else {
        FUZZ_CHECK(!sign_in::query_value(*url, "error").has_value());
        FUZZ_CHECK(!callback->text.empty() && callback->text.size() <= sign_in::kMaxCodeBytes);
        FUZZ_CHECK(fuzz::is_valid_utf8(callback->text));
        const auto code = reference_value(*url, "code");
        FUZZ_CHECK(code.has_value());
        if (fuzz::is_valid_utf8(*code)) FUZZ_CHECK(callback->text == *code);
    }
}

std::string form_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : value) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void check_built(FuzzedDataProvider& input) {
    const std::string state = input.ConsumeRandomLengthString(64);
    const std::string code = input.ConsumeRandomLengthString(300);
    const std::string other = input.ConsumeRandomLengthString(16);
    const bool upper_scheme = input.ConsumeBool();
    const std::string base =
        std::string(upper_scheme ? "COM.KINETROPE.DESKTOP" : sign_in::kAppScheme) + ":/auth/callback?";
    const std::string query =
        "state=" + form_encode(state) + "&code=" + form_encode(code) + "&" + form_encode("x" + other) + "=1";

    const auto accepted = [&](const std::string& text, std::string_view expected) {
        const auto url = sign_in::parse_absolute_url(text);
        return url ? sign_in::parse_sign_in_callback(*url, expected) : std::nullopt;
    };
    const auto callback = accepted(base + query, state);
    if (!fuzz::is_valid_utf8(state)) {
        FUZZ_CHECK(!callback);  // its decoded form, with U+FFFD, differs
    } else if (fuzz::is_valid_utf8(code)) {
        FUZZ_CHECK(callback.has_value() == (!code.empty() && code.size() <= sign_in::kMaxCodeBytes));
        if (callback) FUZZ_CHECK(*callback == sign_in::SignInCallback::code(code));
    } else if (callback) {
        FUZZ_CHECK(callback->kind == sign_in::SignInCallback::Kind::code && fuzz::is_valid_utf8(callback->text));
        FUZZ_CHECK(!callback->text.empty() && callback->text.size() <= sign_in::kMaxCodeBytes);
    }

    FUZZ_CHECK(!accepted(base + query, state + "x"));
    FUZZ_CHECK(!accepted(base + query + "#" + form_encode(other), state));
    FUZZ_CHECK(!accepted(base + query + "&state=" + form_encode(state), state));
    FUZZ_CHECK(!accepted(std::string(sign_in::kAppScheme) + "://host/auth/callback?" + query, state));
    if (fuzz::is_valid_utf8(state)) {
        const auto denied = accepted(base + query + "&error=access_denied", state);
        FUZZ_CHECK(denied && *denied == sign_in::SignInCallback::failure(std::string(sign_in::kCancelledText)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string state = input.ConsumeRandomLengthString(64);
    const std::string text = input.ConsumeRandomLengthString(1024);
    check_any_text(text, state);
    check_built(input);
    return 0;
}
