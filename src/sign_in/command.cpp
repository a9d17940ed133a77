#include "sign_in/command.hpp"

#include "app/config/main_window.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/task.hpp"
#include "sign_in/callback.hpp"
#include "sign_in/result.hpp"
#include "sign_in/start_url.hpp"
#include "sign_in/url.hpp"
#include "sign_in/verifier.hpp"

namespace sign_in {

namespace {

SignInAnswer failure(std::string_view sentence) { return SignInError{std::string(sentence)}; }

// Unregisters the sign-in's handler when the command ends or is abandoned.
class SignInListenerGuard {
public:
    // Shares ownership of the ports, so they are still there for the destructor's unlisten call.
    SignInListenerGuard(std::shared_ptr<SignInPorts> ports, desktop::ListenerId listener_id)
        : ports_(std::move(ports)), listener_id_(listener_id) {}
    // A copy would unregister the same listener twice.
    SignInListenerGuard(const SignInListenerGuard&) = delete;
    SignInListenerGuard& operator=(const SignInListenerGuard&) = delete;
    ~SignInListenerGuard() { ports_->unlisten(listener_id_); }

private:
    std::shared_ptr<SignInPorts> ports_;
    desktop::ListenerId listener_id_;
};

std::optional<std::string> ensure_scheme_registered(SignInPorts& ports) {
    const std::string scheme(kAppScheme);
    const auto query = ports.is_scheme_registered(scheme);
    if (!query) return query.error().text;
    if (*query) return std::nullopt;
    return ports.register_scheme(scheme);
}

// Steps from the browser's opening on; everything it holds goes before the
// caller gives the permit back.
boost::asio::awaitable<SignInAnswer> open_and_wait(boost::urls::url start_url, std::shared_ptr<SignInPorts> ports,
                                                   SignInTimings timings, std::string verifier) {
    const std::string challenge = challenge_for(verifier);
    std::string final_url = append_sign_in_pairs(std::move(start_url), challenge);

    // Declared before the channel so that the receiver closes first, then the
    // handler is unregistered.
    std::optional<SignInListenerGuard> guard;
    auto [sender, receiver] = rt::oneshot::channel<SignInCallback>();
    SignInHandlerCaptures captures{ports->calling_window(), challenge, new_callback_slot(std::move(sender))};
    // Registered before the browser opens, so no callback arrives unheard.
    const desktop::ListenerId id =
        ports->listen_for_links([captures = std::move(captures)](const std::vector<std::string>& urls) {
            on_sign_in_deep_link(captures, urls);
        });
    guard.emplace(ports, id);

    // The opener owns the URL; a late result after the bound goes nowhere.
    auto opener = rt::spawn_blocking([ports, url = std::move(final_url)] { return ports->open_url(url); });
    if (!co_await opener.join_for(timings.browser_open_limit)) co_return failure(kOpenTimedOutText);
    auto opened = co_await opener.join();
    if (!opened.returned() || !opened.value) co_return failure(kLauncherStoppedText);
    if (*opened.value) co_return failure(std::string(kCouldNotOpenPrefix) + **opened.value);

    auto message = co_await rt::timeout(timings.callback_limit, receiver.recv());
    if (!message) co_return failure(kTimedOutText);
    if (!*message) co_return failure(kCallbackStoppedText);
    SignInCallback& callback = **message;
    if (callback.kind == SignInCallback::Kind::failure) co_return failure(callback.text);

    co_return encode_sign_in_result(SignInResult{std::move(callback.text), std::move(verifier)});
}

boost::asio::awaitable<void> run_request(desktop::CommandRequest request, SignInTimings timings) {
    // Arguments first, in their order (window, state, "url"), then the window rule.
    auto state = request.state_arg<SignInState>("state");
    if (!desktop::has_or_reject(state, request)) co_return;
    auto url = request.arg<std::string>("url");
    if (!desktop::has_or_reject(url, request)) co_return;
    std::shared_ptr<SignInPorts> ports;
    if (app::config::is_main_window(request.window_label()))
        ports = desktop_sign_in_ports(request.app(), request.window_label());
    SignInAnswer answer =
        co_await desktop_sign_in(request.window_label(), std::move(*state), std::move(*url), std::move(ports), timings);
    if (answer) {
        request.resolve_json_text(*std::move(answer));
    } else {
        request.reject(answer.error().text);
    }
}

}  // namespace

boost::asio::awaitable<SignInAnswer> desktop_sign_in(std::string window_label, std::shared_ptr<SignInState> state,
                                                     std::string url, std::shared_ptr<SignInPorts> ports,
                                                     SignInTimings timings) {
    if (!app::config::is_main_window(window_label)) co_return failure(app::config::main_window_only_text);
    SignInAnswer answer;
    {
        // Held to the end of this block: every exit gives it back before the answer.
        auto permit = state->sign_in_lock.try_acquire();
        if (!permit) co_return failure(kInProgressText);

        auto checked = check_start_url(url);
        if (!checked) co_return checked.error();
        if (auto error = ensure_scheme_registered(*ports)) co_return failure(*error);
        auto verifier = make_verifier();
        if (!verifier) co_return failure(kNoVerifierText);
        answer = co_await open_and_wait(*std::move(checked), ports, timings, std::move(*verifier));
    }
    co_return answer;
}

void run_desktop_sign_in(desktop::CommandRequest request) { run_desktop_sign_in(std::move(request), SignInTimings{}); }

void run_desktop_sign_in(desktop::CommandRequest request, SignInTimings timings) {
    // Not kept: the task answers through the request.
    (void)rt::spawn(run_request(std::move(request), timings));
}

}  // namespace sign_in
