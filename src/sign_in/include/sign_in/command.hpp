#pragma once
// The desktop_sign_in command: one browser sign-in at a time, answered with
// the callback's code and this sign-in's verifier.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "desktop/command_request.hpp"
#include "runtime/time.hpp"
#include "sign_in/ports.hpp"
#include "sign_in/result.hpp"
#include "sign_in/state.hpp"

namespace sign_in {

inline constexpr std::string_view kInProgressText = "Sign-in is already in progress.";
inline constexpr std::string_view kNoVerifierText = "Could not make the sign-in verifier.";
inline constexpr std::string_view kOpenTimedOutText = "Opening the browser timed out.";
inline constexpr std::string_view kLauncherStoppedText = "The browser launcher stopped.";
inline constexpr std::string_view kCouldNotOpenPrefix = "Could not open the browser: ";
inline constexpr std::string_view kTimedOutText = "Sign-in timed out. Try again.";
inline constexpr std::string_view kCallbackStoppedText = "The sign-in callback stopped.";

// How long the sign-in waits; the defaults are the product's values, tests
// shorten them.
struct SignInTimings {
    rt::Duration browser_open_limit = std::chrono::seconds(15);
    // Counted from the browser's opening.
    rt::Duration callback_limit = std::chrono::seconds(300);
};

// Either the SignInResult JSON text or the error sentence.
using SignInAnswer = Result<std::string>;

// The command's flow once its arguments are read. Gives the permit back and
// unregisters its handler before it returns, and likewise when abandoned.
boost::asio::awaitable<SignInAnswer> desktop_sign_in(std::string window_label, std::shared_ptr<SignInState> state,
                                                     std::string url, std::shared_ptr<SignInPorts> ports,
                                                     SignInTimings timings = {});

// What the dispatcher calls: spawns the command on the shared run time, reads
// the window, the SignInState and "url", runs the flow with the desktop's
// ports and answers through the request.
void run_desktop_sign_in(desktop::CommandRequest request);
void run_desktop_sign_in(desktop::CommandRequest request, SignInTimings timings);

}  // namespace sign_in
