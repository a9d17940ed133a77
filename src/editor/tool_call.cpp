#include "editor/tool_call.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <shared_mutex>
#include <cerrno>
#include <stdexcept>

#include <boost/asio/this_coro.hpp>

#include "desktop/stage_trace.hpp"
#include "editor/tool_result.hpp"
#include "platform/random.hpp"
#include "runtime/deadlines.hpp"

namespace editor {
namespace {

using nlohmann::json;

// Who took a waiting call's entry out of the pending map, when it was not
// the page's reply (nor a registration change, which closes it unnamed).
enum class CallEnd { none, timed_out, cancelled };

// What the timer handler and the cancellation callback share: each ends the
// wait by taking the entry out of the pending table (the first one wins),
// which closes the reply channel, and then tells the page to cancel.
struct CallWatch final : rt::DeadlineTarget {
    EditorBridgePtr state;
    std::string id;
    desktop::ChannelPtr channel;
    // Written before the reply channel closes, read once the wait has ended.
    std::atomic<CallEnd> end{CallEnd::none};

    void end_by(CallEnd reason) {
        {
            std::optional<PendingCalls::Sender> taken = state->pending.take(id);
            if (!taken) return;
            end.store(reason, std::memory_order_release);
        }
        // The page hears of the cancel before the waiting call is woken to answer.
        (void)send_editor_message(*channel, EditorCancel{id});
    }

    void deadline_passed() override { end_by(CallEnd::timed_out); }
};

// The two forms of a CallToolResult: a value, or its compact JSON text.
struct AsValue {
    using Result = json;
    static json error(std::string_view sentence) { return tool_error_result(sentence); }
    static json reply(EditorReply reply, bool preview_capture) {
        return editor_reply_result(std::move(reply), preview_capture);
    }
};

struct AsText {
    using Result = std::string;
    static std::string error(std::string_view sentence) { return tool_error_result_text(sentence); }
    static std::string reply(EditorReply reply, bool preview_capture) {
        return editor_reply_result_text(std::move(reply), preview_capture);
    }
};

// Steps after the call id is made, up to the page's reply or its absence.
template <class Form>
boost::asio::awaitable<typename Form::Result> run_call(EditorBridgePtr state, std::string name, json input,
                                                       bool preview_capture, const rt::CancellationToken& cancel,
                                                       std::chrono::milliseconds call_timeout) {
    auto watch = std::make_shared<CallWatch>();
    watch->state = state;
    watch->id = new_call_id();
    desktop::stage_trace::begin(watch->id, "forward");
    std::optional<rt::oneshot::Receiver<EditorReply>> reply;
    {
        // Checking the registration, finding the tool and recording the call are
        // one hold, so the entry always belongs to the registration that was seen
        // (a registration change holds the lock alone).
        std::shared_lock hold(state->lock);
        if (!state->registration) co_return Form::error(kEditorStillOpening);
        bool provided = false;
        for (const ToolDescriptor& tool : state->registration->tools) {
            if (tool.name == name) {
                provided = true;
                break;
            }
        }
        if (!provided) co_return Form::error(kToolNotProvided);
        watch->channel = state->registration->channel;
        auto [sender, receiver] = rt::oneshot::channel<EditorReply>();
        state->pending.insert_or_assign(watch->id, std::move(sender));
        reply.emplace(std::move(receiver));
    }

    // From here every way out but a delivered reply cancels the call at the page.
    PendingEditorCall guard(watch->id, state, watch->channel);
    if (send_editor_message(*watch->channel, EditorCall{watch->id, name, std::move(input)})) {
        co_return Form::error(kEditorDisconnected);
    }
    // One wait, on the reply. The bound and the agent's cancel end it by
    // closing the reply channel; abandoning the request ends it through the
    // wait's own cancellation, and the guard then cancels at the page.
    // The bound joins its worker's deadline list, so no timer is armed per call.
    rt::Deadline bound = rt::deadline_after(co_await boost::asio::this_coro::executor, call_timeout, watch);
    auto registration = cancel.on_cancel([watch] { watch->end_by(CallEnd::cancelled); });
    std::optional<EditorReply> outcome = co_await reply->recv();
    bound.clear();
    desktop::stage_trace::stamp(watch->id, "resumed");
    desktop::stage_trace::finish(watch->id);
    if (outcome) co_return Form::reply(std::move(*outcome), preview_capture);
    const CallEnd end = watch->end.load(std::memory_order_acquire);
    if (end == CallEnd::timed_out) co_return Form::error(kCallNotConfirmed);
    if (end == CallEnd::cancelled) co_return Form::error(kCallCancelled);
    // Closed without a value: a registration change emptied the pending calls.
    co_return Form::error(kEditorDisconnected);
}

}  // namespace

std::string new_call_id() { return platform::new_uuid_v4(); }

namespace {

template <class Form>
boost::asio::awaitable<typename Form::Result> forward_as(EditorBridgePtr state, std::string name,
                                                         std::optional<json> arguments, rt::CancellationToken cancel,
                                                         std::chrono::milliseconds call_timeout) {
    json input = arguments && arguments->is_object() ? std::move(*arguments) : json::object();
    const bool preview_capture = is_preview_capture(name, input);
    // Cancelled before it began: nothing has reached the page.
    if (cancel.is_cancelled()) co_return Form::error(kCallCancelled);
    co_return co_await run_call<Form>(std::move(state), std::move(name), std::move(input), preview_capture, cancel,
                                      call_timeout);
}

}  // namespace

boost::asio::awaitable<json> forward_tool_call(EditorBridgePtr state, std::string name, std::optional<json> arguments,
                                               rt::CancellationToken cancel, std::chrono::milliseconds call_timeout) {
    return forward_as<AsValue>(std::move(state), std::move(name), std::move(arguments), std::move(cancel),
                               call_timeout);
}

boost::asio::awaitable<std::string> forward_tool_call_text(EditorBridgePtr state, std::string name,
                                                           std::optional<json> arguments, rt::CancellationToken cancel,
                                                           std::chrono::milliseconds call_timeout) {
    return forward_as<AsText>(std::move(state), std::move(name), std::move(arguments), std::move(cancel), call_timeout);
}

}  // namespace editor
