#pragma once
// A handler whose tools answer at once: "echo" returns its arguments, "fail"
// throws, anything else is an error result.
#include <stdexcept>

#include "mcp_protocol/handler.hpp"

namespace fuzz {

using mcp_protocol::Json;

class EchoHandler : public mcp_protocol::Handler {
public:
    Json server_info() override {
        return Json{{"name", "fuzz-server"}, {"version", "1.0.0"}, {"capabilities", {{"tools", Json::object()}}}};
    }
    boost::asio::awaitable<mcp_protocol::ListToolsOutcome> list_tools(const Json&) override {
        co_return Json{{"tools", Json::array({Json{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}})}};
    }
    boost::asio::awaitable<Json> call_tool(std::string name, std::optional<Json> arguments,
                                           rt::CancellationToken) override {
        if (name == "fail") throw std::runtime_error("tool broke");
        const bool known = name == "echo";
        co_return Json{
            {"content", Json::array({Json{{"type", "text"}, {"text", known && arguments ? arguments->dump() : name}}})},
            {"isError", !known}};
    }
};

}  // namespace fuzz
