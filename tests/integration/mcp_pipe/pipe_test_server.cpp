// The local MCP endpoint with the real McpHandler and a scripted page.
//
//   pipe_test_server --token T   serves until standard input closes; prints
//                                "READY" once the endpoint listens.
//   pipe_test_server             the desktop app's stand-in, as the proxy
//                                launches it: appends its pid to $KT_STANDIN_LOG;
//                                with KT_STANDIN_OFFER=1 it creates the token file
//                                in $KINETROPE_DESKTOP_DATA_DIR when missing and
//                                serves under it; otherwise it never offers the
//                                endpoint. Ends after KT_STANDIN_LIFETIME_MS.
//   pipe_test_server --busy T    a listener under T's name whose queue is full,
//                                so every connect is refused as busy; prints
//                                "READY" and holds it until standard input closes.
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "mcp_pipe/pipe_name.hpp"
#include "mcp_pipe/pipe_server.hpp"
#include "platform/digest.hpp"
#include "platform/local_socket.hpp"
#include "platform/text.hpp"
#include "runtime/runtime.hpp"
#include "scripted_page.hpp"

namespace fs = std::filesystem;

namespace {

const char* kTools = R"([
  {"name": "echo", "description": "Answers its input.", "inputSchema": {"type": "object"},
   "annotations": {"readOnlyHint": true}},
  {"name": "measure", "description": "Length and SHA-256 of input.blob.", "inputSchema": {"type": "object"}}
])";

std::string new_uuid() {
    unsigned char b[16];
    RAND_bytes(b, sizeof b);
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kDigits[b[i] >> 4]);
        out.push_back(kDigits[b[i] & 0x0F]);
    }
    return out;
}

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

struct Served {
    editor::EditorBridgePtr bridge;
    std::shared_ptr<editor_test::ScriptedPage> page;
    rt::CancellationToken cancel;
    std::optional<mcp_pipe::PipeTask> task;
};

bool serve(Served& s, const std::string& token) {
    s.bridge = editor::new_editor_bridge_state();
    s.page = editor_test::ScriptedPage::make(s.bridge, "page-1");
    s.page->set_script([](const std::string& name, const nlohmann::json& input) -> std::optional<nlohmann::json> {
        if (name == "echo") return nlohmann::json{{"ok", true}, {"data", input}};
        const std::string blob = input.value("blob", "");
        return nlohmann::json{{"ok", true},
                              {"data", {{"length", blob.size()}, {"sha256", platform::sha256_hex(blob)}}}};
    });
    if (!s.page->register_tools(nlohmann::json::parse(kTools))) return false;
    auto started = mcp_pipe::start_pipe_server(token, s.bridge, s.cancel);
    if (!started) {
        std::cerr << "start failed: " << started.error().text << "\n";
        return false;
    }
    s.task.emplace(std::move(started).value());
    return true;
}

int stand_in() {
    if (auto log = std::getenv("KT_STANDIN_LOG")) std::ofstream(log, std::ios::app) << ::getpid() << "\n";
    const auto lifetime = std::chrono::milliseconds(std::stoll(env_or("KT_STANDIN_LIFETIME_MS", "20000")));
    Served s;
    if (env_or("KT_STANDIN_OFFER", "0") == "1") {
        // Like the desktop app: the token file is made on first start.
        const fs::path token_path = fs::path(env_or("KINETROPE_DESKTOP_DATA_DIR", ".")) / "mcp-token";
        if (!fs::exists(token_path)) {
            fs::create_directories(token_path.parent_path());
            std::ofstream(token_path) << new_uuid();
        }
        std::ifstream in(token_path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!serve(s, std::string(platform::trim_white_space(text)))) return 2;
    }
    std::this_thread::sleep_for(lifetime);
    s.cancel.cancel();
    if (s.task) s.task->wait();
    if (s.page) s.page->unregister();
    return 0;
}

}  // namespace

// Nothing is ever accepted: one queued connection fills a backlog of zero.
int busy(const std::string& token) {
    auto path = platform::local_socket_path(mcp_pipe::pipe_name_for_token(token));
    if (!path) return 2;
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.value().c_str(), sizeof a.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 0) != 0) return 2;
    int queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 2;
    std::cout << "READY" << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    ::unlink(path.value().c_str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 1) return stand_in();
    if (argc == 3 && std::string(argv[1]) == "--busy") return busy(argv[2]);
    std::string token;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--token") token = argv[i + 1];
    Served s;
    if (!serve(s, token)) return 2;
    std::cout << "READY" << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    s.cancel.cancel();
    s.task->wait();
    s.page->unregister();  // the registration holds the page, the page the bridge
    return 0;
}
