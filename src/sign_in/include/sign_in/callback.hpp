#pragma once
// The sign-in callback: which deep-link URLs answer the pending sign-in, what
// they answer, and the handler that hands that answer to the waiting command.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url_view.hpp>

#include "runtime/oneshot.hpp"

namespace sign_in {

// The one message from the handler to the waiting command: a code, or the
// sentence of a failed sign-in.
struct SignInCallback {
    enum class Kind { code, failure };
    Kind kind = Kind::failure;
    std::string text;

    static SignInCallback code(std::string text) { return {Kind::code, std::move(text)}; }
    static SignInCallback failure(std::string text) { return {Kind::failure, std::move(text)}; }
    friend bool operator==(const SignInCallback&, const SignInCallback&) = default;
};

inline constexpr std::string_view kCancelledText = "Sign-in was cancelled.";
inline constexpr std::string_view kNoEmailText = "The provider did not supply an email address.";
inline constexpr std::string_view kFailedText = "Sign-in failed. Try again.";
inline constexpr std::size_t kMaxCodeBytes = 200;

// The decoded value of `key` in the URL's query read as
// application/x-www-form-urlencoded ("+" is a space, percent-escapes are
// bytes, invalid UTF-8 becomes U+FFFD); absent when the key does not occur or
// occurs more than once.
std::optional<std::string> query_value(boost::urls::url_view url, std::string_view key);

// What the URL answers the sign-in whose challenge is `expected_state`, or
// nullopt when it does not answer it: the program's scheme, no authority, the
// path "/auth/callback", no fragment, "state" once and equal; then "error"
// chooses a failure sentence, else a "code" of 1 to 200 bytes.
std::optional<SignInCallback> parse_sign_in_callback(boost::urls::url_view url, std::string_view expected_state);

// Holds the sign-in's sender until the first accepted callback takes it.
struct CallbackSlot {
    std::mutex lock;
    std::optional<rt::oneshot::Sender<SignInCallback>> sender;
};

std::shared_ptr<CallbackSlot> new_callback_slot(rt::oneshot::Sender<SignInCallback> sender);

// The window the sign-in brings forward when its callback arrives. Each
// request answers an error text on failure.
class SignInWindow {
public:
    virtual ~SignInWindow() = default;
    virtual std::optional<std::string> show() = 0;
    virtual std::optional<std::string> unminimize() = 0;
    virtual std::optional<std::string> set_focus() = 0;
};

// What the registered handler owns; dropped with it when it is unregistered.
struct SignInHandlerCaptures {
    std::shared_ptr<SignInWindow> window;  // may be null: the window is gone
    std::string expected_state;
    std::shared_ptr<CallbackSlot> callback_slot;
};

// The handler for the URLs of one deep-link event. The first accepted URL
// takes the sender and sends its answer, then the window is shown,
// unminimized and focused; later accepted URLs find the slot empty.
void on_sign_in_deep_link(const SignInHandlerCaptures& captures, const std::vector<std::string>& urls);

}  // namespace sign_in
