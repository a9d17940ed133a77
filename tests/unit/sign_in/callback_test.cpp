/*
 * Checks which sign-in callback URLs are accepted, how their query values are decoded, and what
 * the deep-link handler does with the result. The two tables feed text through parse_absolute_url
 * and then compare the verdict or the value of one key with the expected one. The handler tests
 * pass lists of URLs to on_sign_in_deep_link and look at three places: the message at the
 * receiver, the calls recorded by the window, and the sender left in the callback slot. Both
 * tables and handler tests use the same state string, and a URL has to repeat it exactly to count.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sign_in/callback.hpp"
#include "sign_in/url.hpp"

namespace {

using sign_in::SignInCallback;

const std::string kState = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// Built from kState and so defined after it: namespace-scope objects in one source file are
// initialised in order of definition.
const std::string kBase = "com.kinetrope.desktop:/auth/callback?state=" + kState;
// The sentence for an error code without one of its own, including an empty code or one in the
// wrong case.
const std::string kFailed = "Sign-in failed. Try again.";

// Text that does not parse and a URL that is ignored both give nullopt, so the table expects
// kIgnored for either.
std::optional<SignInCallback> judge(const std::string& text) {
    auto url = sign_in::parse_absolute_url(text);
    if (!url) return std::nullopt;
    return sign_in::parse_sign_in_callback(*url, kState);
}

std::string upper(std::string text) {
    // The cast to unsigned char is required: std::toupper is undefined for negative values other
    // than EOF, and char may be signed.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct CallbackCase {
    std::string url;
    // Empty means that the URL is ignored, which differs from a failure: a failure is an answer
    // with a sentence for the user.
    std::optional<SignInCallback> expected;
};

std::optional<SignInCallback> code(std::string text) { return SignInCallback::code(std::move(text)); }
std::optional<SignInCallback> failure(std::string text) { return SignInCallback::failure(std::move(text)); }
const std::optional<SignInCallback> kIgnored;

class CallbackRules : public testing::TestWithParam<CallbackCase> {};

TEST_P(CallbackRules, Judge) {
    const auto got = judge(GetParam().url);
    // Stops here on a mismatch, so the dereferences below happen only when both sides hold a
    // value.
    ASSERT_EQ(got.has_value(), GetParam().expected.has_value()) << GetParam().url;
    if (got) {
        EXPECT_EQ(*got, *GetParam().expected) << GetParam().url;
    }
}

// Only the scheme is compared without regard to case; path, key and state must match exactly. With
// "//auth/callback" the word auth becomes the host, and "///" gives an empty host; both are
// ignored. "%63allback" would decode to the right path and is still ignored, so the path is
// compared as written. The state is decoded first, and an added "%20" makes it one space too long.
INSTANTIATE_TEST_SUITE_P(
    Table, CallbackRules,
    testing::Values(
        CallbackCase{kBase + "&code=abc", code("abc")},
        CallbackCase{"/auth/callback?state=" + kState + "&code=abc", kIgnored},  // relative: no URL
        CallbackCase{"com.kinetrope.desktop:/auth/callback?code=abc&state=" + kState, code("abc")},
        CallbackCase{"COM.Kinetrope.DESKTOP:/auth/callback?state=" + kState + "&code=abc", code("abc")},
        CallbackCase{kBase + "&&code=abc&", code("abc")}, CallbackCase{kBase + "&code=abc&next=%2F", code("abc")},
        // Where the URL is wrong.
        CallbackCase{"com.kinetrope.desktop://auth/callback?state=" + kState + "&code=abc", kIgnored},
        CallbackCase{"com.kinetrope.desktop:///auth/callback?state=" + kState + "&code=abc", kIgnored},
        CallbackCase{"com.kinetrope.desktop:/auth/callback/?state=" + kState + "&code=abc", kIgnored},
        CallbackCase{"com.kinetrope.desktop:/auth/%63allback?state=" + kState + "&code=abc", kIgnored},
        CallbackCase{"com.kinetrope.desktop:/Auth/callback?state=" + kState + "&code=abc", kIgnored},
        CallbackCase{"com.kinetrope.other:/auth/callback?state=" + kState + "&code=abc", kIgnored},
        CallbackCase{"https://kinetrope.app/auth/callback?state=" + kState + "&code=abc", kIgnored},
        CallbackCase{kBase + "&code=abc#", kIgnored}, CallbackCase{kBase + "&code=abc#done", kIgnored},
        // The state.
        CallbackCase{"com.kinetrope.desktop:/auth/callback?state=" + upper(kState) + "&code=abc", kIgnored},
        CallbackCase{kBase + "&state=" + kState + "&code=abc", kIgnored},
        CallbackCase{"com.kinetrope.desktop:/auth/callback?code=abc", kIgnored},
        CallbackCase{"com.kinetrope.desktop:/auth/callback?state=" + kState.substr(1) + "&code=abc", kIgnored},
        CallbackCase{kBase + "%20&code=abc", kIgnored},
        CallbackCase{"com.kinetrope.desktop:/auth/callback?State=" + kState + "&code=abc", kIgnored},
        // An error chooses the sentence, also beside a valid code.
        CallbackCase{kBase + "&error=access_denied", failure("Sign-in was cancelled.")},
        CallbackCase{kBase + "&error=email", failure("The provider did not supply an email address.")},
        CallbackCase{kBase + "&error=server_error", failure(kFailed)},
        CallbackCase{kBase + "&error=", failure(kFailed)}, CallbackCase{kBase + "&error", failure(kFailed)},
        CallbackCase{kBase + "&error=ACCESS_DENIED", failure(kFailed)},
        CallbackCase{kBase + "&code=abc&error=access_denied", failure("Sign-in was cancelled.")},
        CallbackCase{kBase + "&error=email&code=abc", failure("The provider did not supply an email address.")},
        // A repeated error counts as absent: the code decides.
        CallbackCase{kBase + "&error=access_denied&error=email&code=abc", code("abc")},
        CallbackCase{kBase + "&error=access_denied&error=email", kIgnored},
        // The code: 1 to 200 bytes after decoding, once.
        CallbackCase{kBase + "&code=" + std::string(200, 'a'), code(std::string(200, 'a'))},
        CallbackCase{kBase + "&code=" + std::string(201, 'a'), kIgnored},
        CallbackCase{[] {
                         std::string escaped;
                         // Each "%41" takes three characters and decodes to one "A": 600
                         // characters of text give exactly the 200 bytes allowed, so the limit has
                         // to be applied after decoding.
                         for (int i = 0; i < 200; ++i) escaped += "%41";
                         return kBase + "&code=" + escaped;
                     }(),
                     code(std::string(200, 'A'))},
        CallbackCase{kBase + "&code=", kIgnored}, CallbackCase{kBase + "&code", kIgnored},
        CallbackCase{kBase, kIgnored}, CallbackCase{kBase + "&code=abc&code=abc", kIgnored},
        CallbackCase{kBase + "&code=a+b%2Bc", code("a b+c")},
        CallbackCase{kBase + "&code=%E2%82%AC", code("\xE2\x82\xAC")},
        CallbackCase{kBase + "&code=%FF", code("\xEF\xBF\xBD")},
        CallbackCase{kBase + "&code=a b\xC3\xA9%", code("a b\xC3\xA9%")}));

struct QueryCase {
    std::string query;  // behind "x:/p?"; empty pointer text means no "?"
    // Empty when the key is absent or repeated; an empty string when it is present without a
    // value, as in "k" or "k=".
    std::optional<std::string> value_of_k;
};

class QueryValue : public testing::TestWithParam<QueryCase> {};

TEST_P(QueryValue, DecodesAsAFormAndRefusesRepeats) {
    // The marker is needed because an empty query already stands for "x:/p?", a URL with a
    // question mark and nothing behind it.
    const std::string text = GetParam().query == "<none>" ? "x:/p" : "x:/p?" + GetParam().query;
    auto url = sign_in::parse_absolute_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(sign_in::query_value(*url, "k"), GetParam().value_of_k) << text;
}

// U+FFFD, the replacement character, in UTF-8. It stands in for bytes that do not form valid text.
const std::string kFffd = "\xEF\xBF\xBD";

// Names are decoded before they are compared: "%6B" is k, while "k+" is k with a space and does
// not match. Incomplete escapes such as "%4" stay as written. Invalid UTF-8 is replaced piece by
// piece: the cut-off sequence E2 82 gives one U+FFFD, but ED A0 80 gives three, since A0 may not
// follow ED and each byte then fails alone.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryValue,
    testing::Values(QueryCase{"<none>", std::nullopt}, QueryCase{"", std::nullopt}, QueryCase{"k=v", "v"},
                    QueryCase{"a=1&k=v&b=2", "v"}, QueryCase{"k", ""}, QueryCase{"k=", ""}, QueryCase{"k=a=b", "a=b"},
                    QueryCase{"K=v", std::nullopt}, QueryCase{"%6B=v", "v"}, QueryCase{"k+=v", std::nullopt},
                    QueryCase{"k=1&k=1", std::nullopt}, QueryCase{"k=1&k", std::nullopt}, QueryCase{"k=a+b", "a b"},
                    QueryCase{"k=%2B", "+"}, QueryCase{"k=%41%62", "Ab"}, QueryCase{"k=100%", "100%"},
                    QueryCase{"k=%4", "%4"}, QueryCase{"k=%C3%A9", "\xC3\xA9"},
                    QueryCase{"k=%F0%9F%98%80", "\xF0\x9F\x98\x80"}, QueryCase{"k=%C3%28", kFffd + "("},
                    QueryCase{"k=%E2%82", kFffd}, QueryCase{"k=%E2%82x", kFffd + "x"},
                    QueryCase{"k=%ED%A0%80", kFffd + kFffd + kFffd}, QueryCase{"k=%C0%AF", kFffd + kFffd},
                    QueryCase{"k=%F5", kFffd}));

// The handler, with a window that records what it is asked.
class RecordingWindow : public sign_in::SignInWindow {
public:
    explicit RecordingWindow(bool fail) : fail_(fail) {}
    std::optional<std::string> show() override { return note("show"); }
    std::optional<std::string> unminimize() override { return note("unminimize"); }
    std::optional<std::string> set_focus() override { return note("set_focus"); }
    // In order of the calls, so that tests can compare the sequence as well as the set.
    std::vector<std::string> asked;

private:
    // Records the request before reporting failure, so a failing window still shows what it was
    // asked. An empty result means success.
    std::optional<std::string> note(std::string what) {
        asked.push_back(what);
        return fail_ ? std::optional<std::string>("window gone") : std::nullopt;
    }
    bool fail_;
};

struct HandlerFixture {
    explicit HandlerFixture(bool failing_window = false) {
        auto [sender, receiver_] = rt::oneshot::channel<SignInCallback>();
        receiver.emplace(std::move(receiver_));
        window = std::make_shared<RecordingWindow>(failing_window);
        // Filled in the order of the struct's members. The window is shared with the fixture,
        // which lets a test read the calls after the handler has run.
        captures = {window, kState, sign_in::new_callback_slot(std::move(sender))};
    }
    std::optional<rt::oneshot::Receiver<SignInCallback>> receiver;
    std::shared_ptr<RecordingWindow> window;
    sign_in::SignInHandlerCaptures captures;
};

const std::vector<std::string> kForward = {"show", "unminimize", "set_focus"};

TEST(OnSignInDeepLink, AcceptedCallbackIsSentAndTheWindowComesForward) {
    HandlerFixture f;
    sign_in::on_sign_in_deep_link(f.captures, {kBase + "&code=abc"});
    // try_recv() does not wait, so the message must already be in the channel when the handler
    // returns.
    EXPECT_EQ(f.receiver->try_recv(), SignInCallback::code("abc"));
    EXPECT_EQ(f.window->asked, kForward);
}

TEST(OnSignInDeepLink, IgnoredUrlsSendNothingAndLeaveTheWindow) {
    HandlerFixture f;
    // Three different reasons to ignore: a fragment mark, text that is no URL, and an empty code.
    sign_in::on_sign_in_deep_link(f.captures, {kBase + "&code=abc#", "not a url", kBase + "&code="});
    EXPECT_EQ(f.receiver->try_recv(), std::nullopt);
    EXPECT_TRUE(f.window->asked.empty());
    // The sender is still in its slot, so a valid callback arriving later can be answered.
    EXPECT_TRUE(f.captures.callback_slot->sender.has_value());
}

TEST(OnSignInDeepLink, OnlyTheFirstAcceptedUrlAnswers) {
    HandlerFixture f;
    // The first URL is ignored for its host. The second is accepted and takes the sender, although
    // it reports a failure, so neither "later" nor "again" from the second call finds one.
    sign_in::on_sign_in_deep_link(f.captures, {"com.kinetrope.desktop://auth/callback?state=" + kState + "&code=x",
                                               kBase + "&error=access_denied", kBase + "&code=later"});
    sign_in::on_sign_in_deep_link(f.captures, {kBase + "&code=again"});
    EXPECT_EQ(f.receiver->try_recv(), SignInCallback::failure("Sign-in was cancelled."));
    EXPECT_EQ(f.receiver->try_recv(), std::nullopt);
    EXPECT_EQ(f.window->asked, kForward);  // once
}

TEST(OnSignInDeepLink, WindowFailuresDoNotStopTheNextRequest) {
    HandlerFixture f(/*failing_window=*/true);
    sign_in::on_sign_in_deep_link(f.captures, {kBase + "&code=abc"});
    // Every request reports an error here, and all three are still made in order.
    EXPECT_EQ(f.window->asked, kForward);
    EXPECT_EQ(f.receiver->try_recv(), SignInCallback::code("abc"));
}

TEST(OnSignInDeepLink, ReceiverGoneDiscardsTheMessageButTakesTheSender) {
    HandlerFixture f;
    f.receiver->close();
    sign_in::on_sign_in_deep_link(f.captures, {kBase + "&code=abc"});
    // Taken even though nobody could receive the message, so the slot is used up and the window
    // still comes forward.
    EXPECT_FALSE(f.captures.callback_slot->sender.has_value());
    EXPECT_EQ(f.window->asked, kForward);
}

TEST(OnSignInDeepLink, MissingWindowIsNoFault) {
    HandlerFixture f;
    // Without a window there is nothing to bring forward, but the message still has to be
    // delivered.
    f.captures.window = nullptr;
    sign_in::on_sign_in_deep_link(f.captures, {kBase + "&code=abc"});
    EXPECT_EQ(f.receiver->try_recv(), SignInCallback::code("abc"));
}

}  // namespace
