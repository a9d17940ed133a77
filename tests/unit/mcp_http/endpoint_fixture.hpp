#pragma once
// The loopback endpoint on a free port with the real McpHandler and a scripted
// page behind the bridge, plus helpers that build raw requests.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/http_endpoint.hpp"
#include "raw_http.hpp"
#include "runtime/runtime.hpp"
#include "scripted_page.hpp"

namespace endpoint_test {

inline const std::string kToken = "0F8FAD5B-d9cb-469f-a165-70867728950e";
// The port in this Host is fixed, while the listener takes any free port; requests carrying it are
// still answered with 200.
inline const std::string kHost = "127.0.0.1:17845";
inline const std::string kAuthorization = "Bearer " + kToken;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The extra headers are appended and replace nothing, so passing another Host here would send two.
inline Headers admitted(Headers more = {}) {
    Headers h{{"Host", kHost}, {"Authorization", kAuthorization}};
    h.insert(h.end(), more.begin(), more.end());
    return h;
}

inline std::string request(const std::string& method, const std::string& target, const Headers& headers,
                           const std::string& body = "", const std::string& version = "HTTP/1.1") {
    std::string text = method + " " + target + " " + version + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    // A POST states its length even when the body is empty; a GET or DELETE without a body gets no
    // such line. The body "{nope" gives "Content-Length: 5".
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

// Both media types are needed in Accept: a POST that names only application/json is refused with
// 406.
inline Headers post_headers(Headers more = {}) {
    Headers h = admitted({{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}});
    h.insert(h.end(), more.begin(), more.end());
    return h;
}

inline std::string initialize_body(int id = 1, const std::string& version = "2025-06-18") {
    return nlohmann::json{{"jsonrpc", "2.0"},
                          {"id", id},
                          {"method", "initialize"},
                          {"params",
                           {{"protocolVersion", version},
                            {"capabilities", nlohmann::json::object()},
                            {"clientInfo", {{"name", "raw"}, {"version", "1"}}}}}}
        .dump();
}

// The names must agree with the script in Endpoint, which answers echo and returns nullopt for the
// rest, so a call of slow stays open.
inline const char* kTools = R"([
  {"name": "echo", "description": "Answers its input.", "inputSchema": {"type": "object"}},
  {"name": "slow", "description": "Never answers.", "inputSchema": {"type": "object"}}
])";

class Endpoint {
public:
    explicit Endpoint(mcp::HttpEndpointSettings settings = {}) {
        page = editor_test::ScriptedPage::make(bridge, "page-1");
        page->set_script([](const std::string& name, const nlohmann::json& input) -> std::optional<nlohmann::json> {
            if (name == "echo") return nlohmann::json{{"ok", true}, {"data", input}};
            return std::nullopt;
        });
        page->register_tools(nlohmann::json::parse(kTools));
        auto listener = mcp::bind_http_listener(rt::shared_runtime().executor(), "127.0.0.1", 0);
        // Read the port before the listener is moved into the serving task below.
        port = listener.value().local_endpoint().port();
        router = mcp::build_mcp_router(bridge, kToken, cancel.child(), settings);
        task.emplace(rt::shared_runtime().spawn(mcp::serve_mcp_http(std::move(listener).value(), router, cancel)));
    }
    ~Endpoint() { stop(); }

    // Cancels and waits for the serving task; true when it ended by itself.
    bool stop() {
        // An empty handle means the task was already joined, so a second stop, or the destructor
        // after it, does nothing.
        if (!task) return true;
        cancel.cancel();
        const bool finished = rt::block_on(task->join_for(std::chrono::seconds(10)));
        if (!finished) {
            // Even after an abort the task is joined, so that it no longer runs when the members
            // are destroyed.
            task->abort();
            rt::block_on(task->join());
        }
        task.reset();
        return finished;
    }

    std::optional<raw_http::Response> exchange(const std::string& text) const { return raw_http::exchange(port, text); }

    // A session after initialize and notifications/initialized.
    std::string open_session(const std::string& version = "2025-06-18") const {
        raw_http::Connection c(port);
        c.send(request("POST", "/mcp", post_headers(), initialize_body(1, version)));
        auto init = c.read();
        const std::string id = init ? init->header("Mcp-Session-Id") : "";
        c.send(request("POST", "/mcp", post_headers({{"Mcp-Session-Id", id}}),
                       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
        c.read();
        return id;
    }

    editor::EditorBridgePtr bridge = editor::new_editor_bridge_state();
    std::shared_ptr<editor_test::ScriptedPage> page;
    rt::CancellationToken cancel;
    mcp::McpRouterPtr router;
    std::optional<rt::TaskHandle<void>> task;
    unsigned short port = 0;
};

}  // namespace endpoint_test
