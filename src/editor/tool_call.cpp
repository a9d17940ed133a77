#include "editor/tool_call.hpp"

#include <array>
#include <variant>

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "editor/tool_result.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"

namespace editor {
namespace {

using nlohmann::json;

// Steps after the call id is made, up to the page's reply or its absence.
boost::asio::awaitable<json> run_call(EditorBridgePtr state, std::string name, json input,
                                      bool preview_capture, std::chrono::milliseconds call_timeout) {
  std::string id = new_call_id();
  desktop::ChannelPtr channel;
  std::optional<rt::oneshot::Receiver<EditorReply>> reply;
  {
    // Checking the registration, finding the tool and recording the call are
    // one hold, so the entry always belongs to the registration that was seen.
    std::lock_guard hold(state->lock);
    if (!state->registration) co_return tool_error_result(kEditorStillOpening);
    bool provided = false;
    for (const ToolDescriptor& tool : state->registration->tools) {
      if (tool.name == name) {
        provided = true;
        break;
      }
    }
    if (!provided) co_return tool_error_result(kToolNotProvided);
    channel = state->registration->channel;
    auto [sender, receiver] = rt::oneshot::channel<EditorReply>();
    state->pending.insert_or_assign(id, std::move(sender));
    reply.emplace(std::move(receiver));
  }

  // From here every way out but a delivered reply cancels the call at the page.
  PendingEditorCall guard(id, state, channel);
  if (send_editor_message(*channel, EditorCall{id, name, std::move(input)})) {
    co_return tool_error_result(kEditorDisconnected);
  }
  std::optional<std::optional<EditorReply>> outcome =
      co_await rt::timeout(call_timeout, reply->recv());
  if (!outcome) co_return tool_error_result(kCallNotConfirmed);
  // Closed without a value: a registration change emptied the pending calls.
  if (!*outcome) co_return tool_error_result(kEditorDisconnected);
  co_return editor_reply_result(std::move(**outcome), preview_capture);
}

}  // namespace

std::string new_call_id() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Without the OS random source there is no call id to give.
      throw std::runtime_error("no random bytes for a call id");
    }
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

boost::asio::awaitable<json> forward_tool_call(EditorBridgePtr state, std::string name,
                                               std::optional<json> arguments,
                                               rt::CancellationToken cancel,
                                               std::chrono::milliseconds call_timeout) {
  json input = arguments && arguments->is_object() ? std::move(*arguments) : json::object();
  const bool preview_capture = is_preview_capture(name, input);
  // Whichever is found complete first decides, examined from a random start;
  // dropping the body while it waits drops its guard, which cancels at the page.
  auto winner = co_await rt::select_random(
      cancel.cancelled(),
      run_call(std::move(state), std::move(name), std::move(input), preview_capture, call_timeout));
  if (winner.index() == 0) co_return tool_error_result(kCallCancelled);
  co_return std::move(std::get<1>(winner));
}

}  // namespace editor
