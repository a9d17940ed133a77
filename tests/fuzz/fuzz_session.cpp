// The MCP session engine of both eras, fed one message per input line: every
// request with a usable id gets exactly one well-formed response with that id
// (unless a later notifications/cancelled named it), invalid JSON gets -32700,
// notifications and responses get nothing, the era once chosen never changes
// and the negotiated revision is one the server speaks.
#include <algorithm>
#include <string>
#include <vector>

#include "check.hpp"
#include "fuzz_handler.hpp"
#include "mcp_protocol/protocol.hpp"
#include "mcp_protocol/session.hpp"
#include "runtime/task.hpp"

using mcp_protocol::Era;
using mcp_protocol::Json;

namespace {

// What may come back for a line: answer requires a response with the same id, error_or_nothing
// allows silence or -32600, nothing forbids a response, and parse_error requires -32700 with a
// null id.
enum class Expect { answer, error_or_nothing, nothing, parse_error };

// The id is filled only for Expect::answer and is null in the other cases.
struct Sent {
    Expect expect;
    Json id;
};

// What a message is owed, read from the JSON-RPC rules alone.
Sent classify(std::string_view line) {
    // Parses without exceptions; a discarded value marks invalid JSON. An empty line is invalid
    // JSON as well, so it is owed a parse error.
    const Json value = Json::parse(line, nullptr, false);
    if (value.is_discarded()) return {Expect::parse_error, nullptr};
    // is_object is tested first because value() throws on anything that is not an object. Arrays,
    // and objects without the exact version string, end here.
    if (!value.is_object() || value.value("jsonrpc", Json()) != "2.0") return {Expect::error_or_nothing, nullptr};
    const auto method = value.find("method");
    // Tested before the id, so a response, which has an id but no method, is not mistaken for a
    // request.
    if (method == value.end() || !method->is_string()) return {Expect::error_or_nothing, nullptr};
    const auto id = value.find("id");
    if (id == value.end()) return {Expect::nothing, nullptr};
    // An id that is null, fractional such as 1.5, boolean or structured does not make a usable
    // request; only strings and integers must be echoed.
    if (!id->is_string() && !id->is_number_integer()) return {Expect::error_or_nothing, nullptr};
    return {Expect::answer, *id};
}

// The ids later notifications/cancelled name.
std::vector<std::string> cancelled_ids(const std::vector<std::string_view>& lines) {
    std::vector<std::string> ids;
    for (const auto line : lines) {
        const Json value = Json::parse(line, nullptr, false);
        if (!value.is_object() || value.value("method", Json()) != "notifications/cancelled") continue;
        const auto params = value.find("params");
        if (params == value.end() || !params->is_object()) continue;
        // Stores the JSON text of the id, which keeps the number 1 and the string "1" apart, as
        // the lookup by dump() later expects.
        if (const auto id = params->find("requestId"); id != params->end()) ids.push_back(id->dump());
    }
    return ids;
}

void check_response(const Json& response, const Json& id) {
    FUZZ_CHECK(response.is_object() && response.value("jsonrpc", Json()) == "2.0");
    // Comparing dumped text also serves parse errors: the caller passes nullptr, and the response
    // must then carry an explicit null id.
    FUZZ_CHECK(response.contains("id") && response["id"].dump() == id.dump());
    // Exactly one of result and error must be present; both together or neither fails.
    FUZZ_CHECK(response.contains("result") != response.contains("error"));
    if (response.contains("error")) {
        const Json& error = response["error"];
        FUZZ_CHECK(error.is_object() && error.value("code", Json()).is_number_integer() &&
                   error.value("message", Json()).is_string());
    } else {
        FUZZ_CHECK(response["result"].is_object());
    }
    const std::string text = mcp_protocol::encode_compact(response);
    // A raw line feed inside the encoded text would break a transport that sends one message per
    // line.
    FUZZ_CHECK(text.find('\n') == std::string::npos);
    FUZZ_CHECK(!Json::parse(text, nullptr, false).is_discarded());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    // Stops after 64 lines to bound the work per input; the rest is ignored.
    while (!input.empty() && lines.size() < 64) {
        const auto nl = input.find('\n');
        // Without a line feed nl is npos, and substr then takes everything left, so a last line
        // that is not terminated still counts. The views point into data and stay valid for the
        // whole call.
        lines.push_back(input.substr(0, nl));
        if (nl == std::string_view::npos) break;
        input.remove_prefix(nl + 1);
    }
    // Collected from all lines in advance, without regard to order, so a listed id only permits a
    // missing answer and does not demand one.
    const auto cancelled = cancelled_ids(lines);
    const auto is_cancelled = [&](const Json& id) {
        return std::find(cancelled.begin(), cancelled.end(), id.dump()) != cancelled.end();
    };

    mcp_protocol::ServerSession session(std::make_shared<fuzz::EchoHandler>());
    Era era = Era::undecided;
    // Exchanges that were not answered at once wait here until all lines are accepted, which gives
    // a later cancellation the chance to reach them.
    std::vector<std::pair<mcp_protocol::Exchange, Sent>> pending;
    // Waits for the answer of one exchange and holds it against what classify said. It is used
    // both for immediate answers and for the pending ones.
    const auto settle = [&](mcp_protocol::Exchange& exchange, const Sent& sent) {
        const auto response = rt::block_on(exchange.answer());
        switch (sent.expect) {
            case Expect::answer:
                if (!response) {
                    FUZZ_CHECK(is_cancelled(sent.id));
                    return;
                }
                check_response(*response, sent.id);
                break;
            case Expect::parse_error:
                FUZZ_CHECK(response.has_value());
                check_response(*response, nullptr);
                FUZZ_CHECK((*response)["error"]["code"] == -32700);
                break;
            case Expect::error_or_nothing:
                if (response) FUZZ_CHECK((*response)["error"]["code"] == -32600);
                break;
            case Expect::nothing:
                FUZZ_CHECK(!response.has_value());
                break;
        }
    };
    for (const auto line : lines) {
        const Sent sent = classify(line);
        auto exchange = session.accept_text(line);
        // Compares with the era seen after the previous line, then records the new one. Leaving
        // undecided is allowed once; after that any change fails.
        if (era != Era::undecided) FUZZ_CHECK(session.era() == era);
        era = session.era();
        if (exchange.is_immediate()) {
            settle(exchange, sent);
        } else {
            // Only a well-formed request may be deferred; errors and silence have to be settled
            // immediately.
            FUZZ_CHECK(sent.expect == Expect::answer);
            pending.emplace_back(std::move(exchange), sent);
        }
    }
    for (auto& [exchange, sent] : pending) settle(exchange, sent);

    const std::string version = session.protocol_version();
    switch (session.era()) {
        case Era::modern:
            FUZZ_CHECK(version == mcp_protocol::kModernRevision);
            break;
        case Era::legacy:
            // An empty version is accepted here, so a session may be legacy without having a
            // revision yet; one that is set must be in the list.
            FUZZ_CHECK(version.empty() ||
                       std::find(mcp_protocol::kLegacyRevisions.begin(), mcp_protocol::kLegacyRevisions.end(),
                                 version) != mcp_protocol::kLegacyRevisions.end());
            break;
        case Era::undecided:
            FUZZ_CHECK(version.empty());
            break;
    }
    return 0;
}
