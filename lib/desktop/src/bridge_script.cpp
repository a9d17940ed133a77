/*
 * Builds the script that gives a page its invoke and channel functions, and converts messages
 * between that script and native code. A command arrives as JSON text and is parsed into a
 * request; its answer goes back as a text with "ok" and "value", which the script returns or
 * throws. Channel messages travel to the page as generated calls to __deliver. The key names and
 * the start of the answer text are fixed on both sides, so they must change together.
 */
#include "bridge_script.hpp"

namespace desktop::detail {

namespace {

// Channel messages carry an index so the page hands them over in send order.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__KINETROPE__ || window.top !== window) return;
  if (location.protocol !== '@SCHEME@:') return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers['@HANDLER@'];
  if (!port) return;
  const channels = new Map();
  let nextChannelId = 1;

  function createChannel(onMessage) {
    if (typeof onMessage !== 'function') throw new TypeError('createChannel needs a function');
    const id = nextChannelId++;
    channels.set(id, { onMessage, next: 0, held: new Map() });
    return Object.freeze({ id, toJSON() { return '__kt_channel__:' + id; } });
  }

  function deliver(id, index, text) {
    const channel = channels.get(id);
    if (!channel) return;
    channel.held.set(index, text);
    while (channel.held.has(channel.next)) {
      const message = channel.held.get(channel.next);
      channel.held.delete(channel.next);
      channel.next += 1;
      try { channel.onMessage(JSON.parse(message)); } catch (error) { console.error(error); }
    }
  }

  // Stage stamps of the round-trip benchmark (only when the app traces):
  // kept until the next command, which carries them; a page that sends no
  // command keeps the first 10,000.
  const traced = @TRACE@ ? [] : null;
  function trace(id, stage) {
    if (traced.length < 10000) traced.push([String(id), String(stage), performance.now()]);
  }

  async function invoke(cmd, args) {
    const envelope = { cmd: String(cmd), args: args === undefined ? {} : args };
    if (traced && traced.length > 0) envelope.trace = traced.splice(0);
    const request = JSON.stringify(envelope);
    let reply;
    try {
      reply = await port.postMessage(request);
    } catch (error) {
      // An answer given after the request's script context went arrives as
      // the error's text; any other error stays as it is.
      if (!(error instanceof Error) || !error.message.startsWith('{"ok":')) throw error;
      reply = error.message;
    }
    const answer = JSON.parse(reply);
    if (answer.ok) return answer.value;
    throw answer.value;
  }

  Object.defineProperty(window, '__KINETROPE__', {
    value: Object.freeze(traced ? { invoke, createChannel, trace, __deliver: deliver }
                                : { invoke, createChannel, __deliver: deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// Works in one pass from left to right and resumes after the inserted text, so a replacement that
// contains the pattern is not expanded again: "a" to "aa" turns "aba" into "aabaa". The pattern
// must not be empty, as an empty one matches at each position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string bridge_script(std::string_view scheme, bool trace_stages) {
    std::string script(kScript);
    // The scheme is given without its colon, which the script adds, and lands unescaped inside a
    // quoted JS string, so it must hold no quote or backslash.
    replace_all(script, "@SCHEME@", scheme);
    // Becomes a bare JS literal that makes `traced` an array or null, which in turn decides
    // whether the page gets trace().
    replace_all(script, "@TRACE@", trace_stages ? "true" : "false");
    replace_all(script, "@HANDLER@", kBridgeHandlerName);
    return script;
}

std::optional<BridgeRequest> parse_bridge_request(std::string_view text) {
    // With exceptions turned off, malformed text yields a discarded value, tested on the next
    // line.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    // Starting from an empty object makes missing and null args equal to {}; an array, string or
    // number makes the whole request malformed.
    BridgeRequest request{cmd->get<std::string>(), nlohmann::json::object(), nullptr};
    if (auto args = parsed.find("args"); args != parsed.end()) {
        if (args->is_object()) {
            request.args = std::move(*args);
        } else if (!args->is_null()) {
            return std::nullopt;
        }
    }
    // Taken over whatever its JSON type, so a user of the stamps has to check their shape.
    if (auto trace = parsed.find("trace"); trace != parsed.end()) request.trace = std::move(*trace);
    return request;
}

std::string to_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bridge_answer(bool ok, const nlohmann::json& value) { return bridge_answer_text(ok, to_json_text(value)); }

std::string bridge_answer_text(bool ok, std::string_view value_json_text) {
    // The script recognises a late answer inside an error message by the exact prefix {"ok": so no
    // space may be added there. The value is pasted in unparsed and must be one complete JSON
    // text: true with 5 gives {"ok":true,"value":5}.
    std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
    text += value_json_text;
    text += '}';
    return text;
}

// Indexes must start at 0 for each channel and leave no gap, because the page holds a message back
// until all lower indexes have arrived.
std::string channel_delivery_script(std::uint64_t id, std::uint64_t index, std::string_view json_text) {
    // The message travels as a JS string literal (JSON text of a string), so no
    // text can break out of the call.
    std::string literal = to_json_text(nlohmann::json(std::string(json_text)));
    // The leading test makes this a no-op on a page where the script did not install its object.
    // For id 3, index 0 and text [1] the call is __deliver(3,0,"[1]").
    return "window.__KINETROPE__&&window.__KINETROPE__.__deliver(" + std::to_string(id) + "," + std::to_string(index) +
           "," + literal + ");";
}

}  // namespace desktop::detail
