/*
 * Answers MCP requests with canned data, so that a test can see what the server around it makes of
 * them. list_tools gives either one fixed tool or an error outcome, as the flag says. call_tool
 * picks its path from the tool name alone: one name parks the coroutine until its token is
 * cancelled, one throws, and other names echo the arguments. The counters, the notifier and the
 * saved token let a test follow a parked call from start to cancellation.
 */
#pragma once
// A handler with one plain tool and one that waits for its cancellation.
#include <atomic>
#include <memory>
#include <stdexcept>

#include "mcp_protocol/handler.hpp"
#include "runtime/notifier.hpp"

namespace test_support {

using mcp_protocol::Json;

class TestHandler : public mcp_protocol::Handler {
public:
    std::atomic<int> cancelled_calls{0};
    std::atomic<int> waiting_calls{0};
    rt::Notifier call_started;
    bool list_fails = false;
    // Holds the token of the newest waiting call only; a later one overwrites it.
    std::optional<rt::CancellationToken> last_wait_token;

    Json server_info() override {
        return Json{{"name", "test-server"},
                    {"version", "1.2.3"},
                    {"capabilities", {{"tools", Json::object()}}},
                    {"instructions", "Use the echo tool."}};
    }

    boost::asio::awaitable<mcp_protocol::ListToolsOutcome> list_tools(const Json&) override {
        if (list_fails) co_return mcp_protocol::RpcError{-32603, "The list is not ready.", std::nullopt};
        co_return Json{{"tools", Json::array({Json{{"name", "echo"},
                                                   {"description", "Answers its arguments"},
                                                   {"inputSchema", {{"type", "object"}}}}})}};
    }

    boost::asio::awaitable<Json> call_tool(std::string name, std::optional<Json> arguments,
                                           rt::CancellationToken cancel) override {
        if (name == "wait") {
            // The count and the token are stored before the notification, so a test woken by
            // call_started finds both in place.
            ++waiting_calls;
            last_wait_token = cancel;
            call_started.notify_waiters();
            co_await cancel.cancelled();
            // Runs only once the wait has returned, so a call still parked counts in waiting_calls
            // but not here.
            ++cancelled_calls;
            co_return text_result("The tool call was cancelled.", true);
        }
        if (name == "fail") throw std::runtime_error("tool broke");
        // Names that were never listed land here too. Absent arguments differ from an empty
        // object, which comes back as {}.
        co_return text_result(arguments ? arguments->dump() : "no arguments", false);
    }

    static Json text_result(const std::string& text, bool is_error) {
        return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
    }
};

}  // namespace test_support
