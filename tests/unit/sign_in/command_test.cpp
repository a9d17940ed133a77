#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/context.hpp"
#include "desktop/plugin.hpp"
#include "runtime/task.hpp"
#include "sign_in/command.hpp"
#include "sign_in/url.hpp"
#include "sign_in/verifier.hpp"

namespace {

using namespace std::chrono_literals;
using sign_in::SignInAnswer;
using sign_in::SignInPorts;

// OpenSSL sets itself up on first use and keeps that thread's part until the
// thread ends; the run time's threads outlive the leak check, so the set-up
// happens here on the main thread.
const std::string kOpenSslReady = sign_in::challenge_for("");

// Already has a query, so the command has to join its own parameters with "&": the opened URL is
// this text followed by "&desktop=1&callback=app&challenge=" and the challenge.
const std::string kStart = "https://kinetrope.app/api/auth/google/start?next=%2F";

class RecordingWindow : public sign_in::SignInWindow {
public:
    std::optional<std::string> show() override { return note("show"); }
    std::optional<std::string> unminimize() override { return note("unminimize"); }
    std::optional<std::string> set_focus() override { return note("set_focus"); }
    // Returns a copy made under the lock, so a test can compare it while other threads still
    // record.
    std::vector<std::string> asked() {
        std::lock_guard hold(mutex_);
        return asked_;
    }

private:
    std::optional<std::string> note(std::string what) {
        std::lock_guard hold(mutex_);
        asked_.push_back(std::move(what));
        return std::nullopt;
    }
    std::mutex mutex_;
    std::vector<std::string> asked_;
};

// The desktop as the command sees it. The browser is `browser`, run on the
// blocking pool with the opened URL; it may deliver links like a real one.
class FakeDesktop : public SignInPorts {
public:
    using Browser = std::function<std::optional<std::string>(FakeDesktop&, const std::string& url)>;

    // False at first, so a plain fake makes the command register the scheme. Tests that are not
    // about registration set it to true.
    bool registered = false;
    std::optional<std::string> question_error;
    std::optional<std::string> register_error;
    // Opens without an error but delivers nothing. A sign-in with this browser waits until a test
    // delivers a link or aborts it, or until its time runs out.
    Browser browser = [](FakeDesktop&, const std::string&) { return std::nullopt; };
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();

    platform::Result<bool> is_scheme_registered(const std::string& scheme) override {
        note("is_registered " + scheme);
        if (question_error) return platform::OsError{0, *question_error};
        return registered;
    }
    std::optional<std::string> register_scheme(const std::string& scheme) override {
        note("register " + scheme);
        if (!register_error) registered = true;
        return register_error;
    }
    desktop::ListenerId listen_for_links(LinkHandler handler) override {
        note("listen");
        std::lock_guard hold(mutex_);
        handler_ = std::make_shared<LinkHandler>(std::move(handler));
        return 7;
    }
    void unlisten(desktop::ListenerId id) override {
        note("unlisten " + std::to_string(id));
        std::lock_guard hold(mutex_);
        handler_.reset();
    }
    std::optional<std::string> open_url(const std::string& url) override {
        note("open");
        {
            std::lock_guard hold(mutex_);
            opened_.push_back(url);
        }
        opened_cv_.notify_all();
        return browser(*this, url);
    }
    std::shared_ptr<sign_in::SignInWindow> calling_window() override { return window; }

    // A deep-link event; nothing happens when no handler is registered.
    void deliver(const std::vector<std::string>& urls) {
        std::shared_ptr<LinkHandler> handler;
        {
            std::lock_guard hold(mutex_);
            // Copied under the lock and called outside it. The shared pointer keeps the handler
            // alive if unlisten runs on another thread during the call, and the handler itself may
            // use the fake again.
            handler = handler_;
        }
        if (handler) (*handler)(urls);
    }
    // Drops the handler as the framework would at tear-down, without unlisten.
    void drop_handler() {
        std::lock_guard hold(mutex_);
        // Destroys the handler with all it captured, unless a running deliver still holds a copy.
        // The "callback_dropped" row builds on this: the command then answers that the callback
        // stopped instead of waiting for its time-out.
        handler_.reset();
    }
    std::vector<std::string> calls() {
        std::lock_guard hold(mutex_);
        return calls_;
    }
    std::vector<std::string> opened() {
        std::lock_guard hold(mutex_);
        return opened_;
    }
    void wait_until_opened(std::size_t count) {
        std::unique_lock hold(mutex_);
        // The predicate is checked before sleeping, so an open that came earlier is not missed.
        // There is no time limit: a sign-in that ends before the browser step leaves the test
        // waiting here.
        opened_cv_.wait(hold, [&] { return opened_.size() >= count; });
    }

private:
    void note(std::string call) {
        std::lock_guard hold(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::condition_variable opened_cv_;
    std::vector<std::string> calls_;
    std::vector<std::string> opened_;
    std::shared_ptr<LinkHandler> handler_;
};

// The challenge in the opened URL is also the state that the callback has to carry, so tests read
// it from here to build a matching link. A text that does not parse or has no single challenge
// gives an empty string.
std::string challenge_of(const std::string& opened_url) {
    auto url = sign_in::parse_absolute_url(opened_url);
    return url ? sign_in::query_value(*url, "challenge").value_or("") : "";
}

std::string callback(const std::string& state, const std::string& query) {
    return "com.kinetrope.desktop:/auth/callback?state=" + state + "&" + query;
}

// A browser that sends the user straight back with `query`.
FakeDesktop::Browser returning(std::string query) {
    // Captures query by value, because the returned function is called long after returning() has
    // ended.
    return [query](FakeDesktop& desktop, const std::string& url) -> std::optional<std::string> {
        // Delivered from inside open_url, before the opener has returned. The command must
        // therefore listen before it opens the browser and must keep an answer that comes this
        // early.
        desktop.deliver({callback(challenge_of(url), query)});
        return std::nullopt;
    };
}

// Short bounds let the time-out rows finish quickly. A browser function that should time out has
// to take clearly longer than 200 ms.
const sign_in::SignInTimings kQuick{200ms, 200ms};
// Long enough that a waiting sign-in ends through what the test does, a delivered link or an
// abort, and not through its own time-out.
const sign_in::SignInTimings kPatient{60s, 60s};

struct Outcome {
    SignInAnswer answer;
    bool permit_free_at_answer = false;
    bool unlistened_at_answer = false;
};

// Runs the flow and notes, when the answer is there, whether the permit was
// given back and the handler unregistered already.
Outcome run(const std::shared_ptr<sign_in::SignInState>& state, const std::shared_ptr<FakeDesktop>& desktop,
            const std::string& url = kStart, sign_in::SignInTimings timings = kQuick,
            const std::string& window = "main") {
    return rt::block_on([](auto state, auto desktop, std::string url, auto timings,
                           std::string window) -> boost::asio::awaitable<Outcome> {
        Outcome out;
        out.answer = co_await sign_in::desktop_sign_in(window, state, url, desktop, timings);
        out.permit_free_at_answer = state->sign_in_lock.available();
        for (const auto& call : desktop->calls()) out.unlistened_at_answer |= call.rfind("unlisten", 0) == 0;
        co_return out;
    }(state, desktop, url, timings, window));
}

TEST(DesktopSignIn, AnswersTheCodeWithTheVerifierOfTheOpenedChallenge) {
    auto state = std::make_shared<sign_in::SignInState>();
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->browser = returning("code=abc");

    const Outcome r = run(state, desktop);

    ASSERT_TRUE(r.answer.ok()) << r.answer.error().text;
    const auto result = nlohmann::json::parse(*r.answer);
    const std::string verifier = result.at("verifier");
    EXPECT_EQ(*r.answer, R"({"code":"abc","verifier":")" + verifier + "\"}");
    ASSERT_EQ(desktop->opened().size(), 1u);
    const std::string opened = desktop->opened()[0];
    EXPECT_EQ(opened, kStart + "&desktop=1&callback=app&challenge=" + sign_in::challenge_for(verifier));
    EXPECT_EQ(desktop->calls(),
              (std::vector<std::string>{"is_registered com.kinetrope.desktop", "register com.kinetrope.desktop",
                                        "listen", "open", "unlisten 7"}));
    EXPECT_EQ(desktop->window->asked(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    EXPECT_TRUE(r.permit_free_at_answer);
    EXPECT_TRUE(r.unlistened_at_answer);
}

TEST(DesktopSignIn, RegistersTheSchemeOnceAndNeverReusesAVerifier) {
    auto state = std::make_shared<sign_in::SignInState>();
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->browser = returning("code=abc");

    const Outcome first = run(state, desktop);
    const Outcome second = run(state, desktop);

    ASSERT_TRUE(first.answer.ok() && second.answer.ok());
    EXPECT_NE(nlohmann::json::parse(*first.answer)["verifier"], nlohmann::json::parse(*second.answer)["verifier"]);
    int registrations = 0;
    for (const auto& call : desktop->calls()) registrations += call.rfind("register ", 0) == 0;
    EXPECT_EQ(registrations, 1);
}

struct FailureCase {
    // Becomes the end of the test's name, where googletest accepts only letters, digits and
    // underscores and wants no duplicates.
    const char* name;
    std::function<void(FakeDesktop&)> arrange;
    std::string url;
    std::string window;
    std::string sentence;
    bool handler_registered;  // the browser step was reached
};

class DesktopSignInFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(DesktopSignInFailure, AnswersTheSentenceAndGivesEverythingBack) {
    const auto& c = GetParam();
    auto state = std::make_shared<sign_in::SignInState>();
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->registered = true;
    c.arrange(*desktop);

    const Outcome r = run(state, desktop, c.url, kQuick, c.window);

    EXPECT_FALSE(r.answer.ok());
    EXPECT_EQ(r.answer.error().text, c.sentence);
    EXPECT_TRUE(r.permit_free_at_answer);
    const auto calls = desktop->calls();
    const bool listened = std::find(calls.begin(), calls.end(), "listen") != calls.end();
    EXPECT_EQ(listened, c.handler_registered);
    EXPECT_EQ(r.unlistened_at_answer, c.handler_registered);
    if (c.handler_registered) {
        EXPECT_EQ(calls.back(), "unlisten 7");
    }
    // A callback now is answered by nobody.
    if (!desktop->opened().empty()) desktop->deliver({callback(challenge_of(desktop->opened()[0]), "code=late")});
    EXPECT_TRUE(state->sign_in_lock.available());
}

void nothing(FakeDesktop&) {}

INSTANTIATE_TEST_SUITE_P(
    Table, DesktopSignInFailure,
    testing::Values(
        FailureCase{"other_window", nothing, kStart, "settings", "The command belongs to the main editor window.",
                    false},
        FailureCase{"not_a_url", nothing, "not a url", "main", "The sign-in URL is invalid.", false},
        FailureCase{"relative", nothing, "/api/auth/google/start", "main", "The sign-in URL is invalid.", false},
        FailureCase{"http", nothing, "http://kinetrope.app/start", "main", "Sign-in must start from an HTTPS URL.",
                    false},
        FailureCase{"user", nothing, "https://me@kinetrope.app/start", "main", "Sign-in must start from an HTTPS URL.",
                    false},
        FailureCase{"question_fails", [](FakeDesktop& d) { d.question_error = "cannot read mimeapps.list"; }, kStart,
                    "main", "cannot read mimeapps.list", false},
        FailureCase{"registration_fails",
                    [](FakeDesktop& d) {
                        d.registered = false;
                        d.register_error = "cannot write the desktop entry";
                    },
                    kStart, "main", "cannot write the desktop entry", false},
        FailureCase{"opener_error",
                    [](FakeDesktop& d) {
                        d.browser = [](FakeDesktop&, const std::string&) {
                            return std::optional<std::string>("no handler for https");
                        };
                    },
                    kStart, "main", "Could not open the browser: no handler for https", true},
        FailureCase{"opener_throws",
                    [](FakeDesktop& d) {
                        d.browser = [](FakeDesktop&, const std::string&) -> std::optional<std::string> {
                            throw std::runtime_error("launcher crashed");
                        };
                    },
                    kStart, "main", "The browser launcher stopped.", true},
        FailureCase{"opener_hangs",
                    [](FakeDesktop& d) {
                        d.browser = [](FakeDesktop&, const std::string&) {
                            std::this_thread::sleep_for(1s);  // past the 200 ms bound
                            return std::optional<std::string>();
                        };
                    },
                    kStart, "main", "Opening the browser timed out.", true},
        FailureCase{"no_callback_only_ignored_ones",
                    [](FakeDesktop& d) {
                        d.browser = [](FakeDesktop& desktop, const std::string& url) {
                            const std::string state = challenge_of(url);
                            desktop.deliver({callback(state, "code=abc#"), callback(state, "code="),
                                             "com.kinetrope.desktop:/auth/callback?state=wrong&code=abc"});
                            return std::optional<std::string>();
                        };
                    },
                    kStart, "main", "Sign-in timed out. Try again.", true},
        FailureCase{"cancelled", [](FakeDesktop& d) { d.browser = returning("error=access_denied"); }, kStart, "main",
                    "Sign-in was cancelled.", true},
        FailureCase{"no_email", [](FakeDesktop& d) { d.browser = returning("error=email&code=abc"); }, kStart, "main",
                    "The provider did not supply an email address.", true},
        FailureCase{"provider_failed", [](FakeDesktop& d) { d.browser = returning("error=server_error"); }, kStart,
                    "main", "Sign-in failed. Try again.", true},
        FailureCase{"callback_dropped",
                    [](FakeDesktop& d) {
                        d.browser = [](FakeDesktop& desktop, const std::string&) {
                            desktop.drop_handler();
                            return std::optional<std::string>();
                        };
                    },
                    kStart, "main", "The sign-in callback stopped.", true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(DesktopSignIn, ASecondCallWhileOneWaitsFailsAtOnceAndTheFirstStillCompletes) {
    auto state = std::make_shared<sign_in::SignInState>();
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->registered = true;
    auto first = rt::spawn(sign_in::desktop_sign_in("main", state, kStart, desktop, kPatient));
    desktop->wait_until_opened(1);

    const Outcome second = run(state, desktop);
    EXPECT_EQ(second.answer.error().text, "Sign-in is already in progress.");
    EXPECT_EQ(desktop->opened().size(), 1u);

    desktop->deliver({callback(challenge_of(desktop->opened()[0]), "code=first")});
    auto answer = first.wait();
    ASSERT_TRUE(answer.returned());
    ASSERT_TRUE(answer.value->ok()) << answer.value->error().text;
    EXPECT_EQ(nlohmann::json::parse(**answer.value)["code"], "first");
}

TEST(DesktopSignIn, AnAbandonedSignInUnregistersAndGivesThePermitBack) {
    auto state = std::make_shared<sign_in::SignInState>();
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->registered = true;
    auto task = rt::spawn(sign_in::desktop_sign_in("main", state, kStart, desktop, kPatient));
    desktop->wait_until_opened(1);
    while (desktop->calls().back() != "open") std::this_thread::yield();

    task.abort();
    // The checks below follow wait() directly, so the handler and the permit have to be given back
    // by the time the task reports that it was aborted.
    EXPECT_TRUE(task.wait().aborted());
    EXPECT_EQ(desktop->calls().back(), "unlisten 7");
    EXPECT_TRUE(state->sign_in_lock.available());
}

// The dispatcher's entry: arguments first (state, then "url"), then the window.
std::future<std::pair<bool, nlohmann::json>> request(desktop::AppHandle app, std::string window, nlohmann::json args) {
    // Shared between this function and the closure below, which outlives it and stays copyable
    // this way; a std::promise can only be moved.
    auto answer = std::make_shared<std::promise<std::pair<bool, nlohmann::json>>>();
    auto future = answer->get_future();
    desktop::CommandRequest::Init init;
    init.command = "desktop_sign_in";
    init.window_label = window;
    init.webview_label = window;
    init.local = true;
    init.args = std::move(args);
    init.app = std::move(app);
    // May run once only, since a second set_value throws. If the request is dropped unanswered,
    // the promise goes with it and get() throws instead of waiting forever.
    init.answer = [answer](bool ok, nlohmann::json value) { answer->set_value({ok, std::move(value)}); };
    sign_in::run_desktop_sign_in(desktop::CommandRequest(std::move(init)));
    return future;
}

TEST(RunDesktopSignIn, ReadsTheArgumentsBeforeTheWindowRule) {
    auto app = desktop::AppHandle::detached(desktop::Context{});
    auto state = std::make_shared<sign_in::SignInState>();
    ASSERT_TRUE(app.manage(state));

    // Both the window and the arguments are wrong here. An error that names "url" shows that the
    // arguments are read first.
    auto [ok, value] = request(app, "settings", nlohmann::json::object()).get();
    EXPECT_FALSE(ok);
    ASSERT_TRUE(value.is_string());
    EXPECT_NE(value.get<std::string>().find("url"), std::string::npos) << value;

    // A number in place of a string is refused at the same stage as a missing "url", still ahead
    // of the window rule.
    std::tie(ok, value) = request(app, "settings", {{"url", 5}}).get();
    EXPECT_FALSE(ok);
    EXPECT_NE(value.get<std::string>().find("url"), std::string::npos) << value;

    std::tie(ok, value) = request(app, "settings", {{"url", kStart}}).get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "The command belongs to the main editor window.");

    // With the right window the request gets as far as the URL rule, and the refusal leaves the
    // permit free.
    std::tie(ok, value) = request(app, "main", {{"url", "http://kinetrope.app/"}}).get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "Sign-in must start from an HTTPS URL.");
    EXPECT_TRUE(state->sign_in_lock.available());
}

TEST(RunDesktopSignIn, WithoutTheStateRejectsWithTheMissingStateText) {
    auto app = desktop::AppHandle::detached(desktop::Context{});
    // Window and URL are valid and manage() was not called, so the absent state is the one thing
    // left to reject.
    auto [ok, value] = request(app, "main", {{"url", kStart}}).get();
    EXPECT_FALSE(ok);
    EXPECT_NE(value.get<std::string>().find("state"), std::string::npos) << value;
}

}  // namespace
