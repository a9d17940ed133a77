/*
 * Turns the URLs of a deep-link event into at most one answer for the waiting sign-in. Each text
 * goes through parse_absolute_url and then parse_sign_in_callback, which reads its parameters with
 * query_value. An accepted answer leaves through the sender in the shared CallbackSlot, and taking
 * that sender under the slot's lock is what limits the sign-in to one answer. A URL that does not
 * match is skipped and leaves the slot untouched, so the sign-in keeps waiting.
 */
#include "sign_in/callback.hpp"

#include "sign_in/url.hpp"

namespace sign_in {

namespace {

// Returns -1 for a character that is no hex digit; form_unescape tests for that before it computes
// with the value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" as space, "%XY" as the byte XY; a "%" without two hex digits stays.
std::string form_unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a plus sign. The result is not scanned again, so this
            // "+" does not become a space.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// UTF-8 decoding with replacement: each maximal invalid subpart becomes U+FFFD.
std::string valid_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t needed = 0;
        // The range allowed for the next continuation byte. Some leads narrow it for the first one
        // only: 0xE0 and 0xF0 to refuse overlong forms, 0xED to refuse surrogates, 0xF4 to refuse
        // values above U+10FFFF.
        unsigned char lower = 0x80, upper = 0xBF;
        if (lead <= 0x7F) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0) lower = 0xA0;
            if (lead == 0xED) upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0) lower = 0x90;
            if (lead == 0xF4) upper = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t seen = 0;
        std::size_t next = i + 1;
        while (seen < needed && next < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[next]);
            if (b < lower || b > upper) break;
            lower = 0x80;
            upper = 0xBF;
            ++seen;
            ++next;
        }
        if (seen == needed) {
            out.append(bytes.substr(i, next - i));
        } else {
            out += kReplacement;  // the bytes after the subpart are read afresh
        }
        // For E2 82 41 the inner loop stops at 41 with one of two continuation bytes seen: one
        // U+FFFD is written, and reading resumes at 41, which comes out as "A".
        i = next;
    }
    return out;
}

std::string form_decode(std::string_view text) { return valid_utf8(form_unescape(text)); }

}  // namespace

std::optional<std::string> query_value(boost::urls::url_view url, std::string_view key) {
    if (!url.has_query()) return std::nullopt;
    const std::string_view query = url.encoded_query();
    std::optional<std::string> found;
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop. For "a=1&" start first reaches
    // 4, the size, and the empty piece there is skipped.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        // Pieces are split before decoding, so an escaped "%26" or "%3D" stays part of the text.
        // Without a "=", the whole piece is the name and its value is empty, not absent.
        const std::string name = form_decode(piece.substr(0, eq));
        if (name != key) continue;
        if (found) return std::nullopt;  // a repeated key counts as absent
        found = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    }
    return found;
}

std::optional<SignInCallback> parse_sign_in_callback(boost::urls::url_view url, std::string_view expected_state) {
    if (url.scheme() != kAppScheme) return std::nullopt;
    if (url.has_authority()) return std::nullopt;
    if (url.encoded_path() != "/auth/callback") return std::nullopt;
    if (url.has_fragment()) return std::nullopt;
    const auto state = query_value(url, "state");
    // Comes before "error" and "code", so a URL with another state can neither fail nor complete
    // the pending sign-in.
    if (!state || *state != expected_state) return std::nullopt;
    if (const auto error = query_value(url, "error")) {
        if (*error == "access_denied") return SignInCallback::failure(std::string(kCancelledText));
        if (*error == "email") return SignInCallback::failure(std::string(kNoEmailText));
        return SignInCallback::failure(std::string(kFailedText));
    }
    auto code = query_value(url, "code");
    if (!code || code->empty() || code->size() > kMaxCodeBytes) return std::nullopt;
    return SignInCallback::code(std::move(*code));
}

// The slot is shared because the handler is stored in a std::function, which must be copyable: its
// copies then use one sender and one lock.
std::shared_ptr<CallbackSlot> new_callback_slot(rt::oneshot::Sender<SignInCallback> sender) {
    auto slot = std::make_shared<CallbackSlot>();
    slot->sender.emplace(std::move(sender));
    return slot;
}

void on_sign_in_deep_link(const SignInHandlerCaptures& captures, const std::vector<std::string>& urls) {
    for (const auto& text : urls) {
        const auto url = parse_absolute_url(text);
        if (!url) continue;
        auto callback = parse_sign_in_callback(*url, captures.expected_state);
        if (!callback) continue;
        std::lock_guard hold(captures.callback_slot->lock);
        std::optional<rt::oneshot::Sender<SignInCallback>> sender = std::move(captures.callback_slot->sender);
        // Moving from an optional leaves it engaged, so without this reset a later URL would find
        // a moved-from sender and try to answer again.
        captures.callback_slot->sender.reset();
        if (!sender) continue;                     // already answered: no second message, no window request
        (void)sender->send(std::move(*callback));  // a receiver that is gone discards it
        if (captures.window) {
            (void)captures.window->show();
            (void)captures.window->unminimize();
            (void)captures.window->set_focus();
        }
    }
}

}  // namespace sign_in
