// A trivial MCP server over standard input and output through the line
// transport, for the official SDK clients. With MCP_TEE_DIR set, every byte it
// writes to standard output is also appended to <dir>/<pid>.out, so a test can
// check the exact lines the server wrote.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "mcp_protocol/line_transport.hpp"
#include "runtime/task.hpp"

namespace {

using mcp_protocol::Json;

class TrivialHandler final : public mcp_protocol::Handler {
public:
    Json server_info() override {
        return Json{{"name", "line-test-server"},
                    {"version", "0.0.1"},
                    {"capabilities", {{"tools", Json::object()}}},
                    {"instructions", "A server for transport tests."}};
    }

    boost::asio::awaitable<mcp_protocol::ListToolsOutcome> list_tools(const Json&) override {
        Json echo = {{"name", "echo"},
                     {"description", "Answers with the given text"},
                     {"inputSchema",
                      {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}, {"required", {"text"}}}}};
        Json wait = {{"name", "wait_for_cancel"},
                     {"description", "Waits until the call is cancelled"},
                     {"inputSchema", {{"type", "object"}}}};
        co_return Json{{"tools", Json::array({echo, wait})}};
    }

    boost::asio::awaitable<Json> call_tool(std::string name, std::optional<Json> arguments,
                                           rt::CancellationToken cancel) override {
        if (name == "echo") {
            std::string text =
                arguments && (*arguments)["text"].is_string() ? (*arguments)["text"].get<std::string>() : "";
            co_return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", false}};
        }
        if (name == "wait_for_cancel") {
            co_await cancel.cancelled();
            co_return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "cancelled"}}})},
                           {"isError", true}};
        }
        co_return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "unknown tool " + name}}})},
                       {"isError", true}};
    }
};

// A byte stream that also appends every byte written to a file.
class TeeStream final : public mcp_protocol::ByteStream {
public:
    TeeStream(std::unique_ptr<mcp_protocol::ByteStream> inner, const std::string& tee_path)
        : inner_(std::move(inner)), tee_(tee_path, std::ios::binary | std::ios::app) {}

    boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer) override {
        co_return co_await inner_->read_some(buffer);
    }
    boost::asio::awaitable<void> write_all(boost::asio::const_buffer buffer) override {
        tee_.write(static_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        tee_.flush();
        co_await inner_->write_all(buffer);
    }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<mcp_protocol::ByteStream> inner_;
    std::ofstream tee_;
};

}  // namespace

int main() {
    // A client that goes away must end the session with a write error, not
    // kill the process.
    ::signal(SIGPIPE, SIG_IGN);
    auto stream = mcp_protocol::make_stdio_byte_stream(rt::shared_runtime().executor());
    if (const char* dir = std::getenv("MCP_TEE_DIR"); dir && *dir) {
        stream = std::make_unique<TeeStream>(std::move(stream),
                                             std::string(dir) + "/" + std::to_string(::getpid()) + ".out");
    }
    auto end = rt::block_on(
        mcp_protocol::run_line_session(std::move(stream), std::make_shared<TrivialHandler>(), rt::CancellationToken()));
    return end == mcp_protocol::LineSessionEnd::io_error ? 1 : 0;
}
