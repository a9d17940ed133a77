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

#include <boost/asio/posix/stream_descriptor.hpp>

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
            std::string text = arguments && (*arguments)["text"].is_string() ? (*arguments)["text"].get<std::string>() : "";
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

// Standard input and output as one byte stream.
class StdioStream final : public mcp_protocol::ByteStream {
public:
    StdioStream(boost::asio::any_io_executor executor, std::string tee_path)
        : in_(executor, ::dup(STDIN_FILENO)), out_(executor, ::dup(STDOUT_FILENO)) {
        if (!tee_path.empty()) tee_.open(tee_path, std::ios::binary | std::ios::app);
    }

    boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer) override {
        boost::system::error_code ec;
        std::size_t n = co_await in_.async_read_some(buffer, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec == boost::asio::error::eof) co_return 0;
        if (ec) throw boost::system::system_error(ec);
        co_return n;
    }

    boost::asio::awaitable<void> write_all(boost::asio::const_buffer buffer) override {
        if (tee_.is_open()) {
            tee_.write(static_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
            tee_.flush();
        }
        co_await boost::asio::async_write(out_, buffer, boost::asio::use_awaitable);
    }

    void close() override {
        boost::system::error_code ignored;
        in_.close(ignored);
        out_.close(ignored);
    }

private:
    boost::asio::posix::stream_descriptor in_;
    boost::asio::posix::stream_descriptor out_;
    std::ofstream tee_;
};

}  // namespace

int main() {
    // A client that goes away must end the session with a write error, not
    // kill the process.
    ::signal(SIGPIPE, SIG_IGN);
    std::string tee_path;
    if (const char* dir = std::getenv("MCP_TEE_DIR"); dir && *dir) {
        tee_path = std::string(dir) + "/" + std::to_string(::getpid()) + ".out";
    }
    auto stream = std::make_unique<StdioStream>(rt::shared_runtime().executor(), tee_path);
    auto end = rt::block_on(mcp_protocol::run_line_session(std::move(stream), std::make_shared<TrivialHandler>(),
                                                           rt::CancellationToken()));
    return end == mcp_protocol::LineSessionEnd::io_error ? 1 : 0;
}
