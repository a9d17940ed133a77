// A small app on the desktop framework, run under Xvfb: its page (served from
// an in-memory asset source) calls commands and built-ins, takes channel
// messages and events, and then navigates to a page of another origin that
// tries the bridge directly. The harness compares what every page saw with the
// expected outcomes and exits 0 when all match.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "desktop/app_builder.hpp"
#include "harness_run.hpp"
#include "harness_access.hpp"

using nlohmann::json;

namespace {

// A file that cannot be opened reads as an empty string, without an error. A wrong script
// directory therefore gives an empty /test.js, and the run fails only because the page never
// reports.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a CSP source expression from the script's SHA-256. The 32 digest bytes become 44 base64
// characters plus a terminating NUL, which fits b64; n is 44 and leaves the NUL out.
std::string csp_hash(const std::string& script) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// The hash covers the exact bytes between the script tags, so the page and script_hashes must both
// use this constant. A space added on one side only would block the script.
const std::string kHashedInline = "window.__inlineHashedRan = true;";
// Put in the page but left out of script_hashes: the run expects the policy to stop it, so its
// flag must come back false.
const std::string kUnhashedInline = "window.__inlineUnhashedRan = true;";

// Holds the local origin's files in a map that is filled in the constructor and only read
// afterwards. Keys are absolute paths with a leading slash.
class MemoryAssets : public desktop::AssetSource {
public:
    explicit MemoryAssets(std::string script_dir) {
        files_["/test.html"] =
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>harness</title>"
            "<script>" +
            kHashedInline + "</script><script>" + kUnhashedInline +
            "</script></head><body>harness<script src=\"/test.js\"></script></body></html>";
        files_["/test.js"] = read_file(script_dir + "/test_page.js");
        // The explicit length is needed because the bytes start with a NUL, at which a plain C
        // string would end. These eight bytes, magic number and version, are the smallest valid
        // WebAssembly module.
        files_["/empty.wasm"] = std::string("\0asm\1\0\0\0", 8);
        files_["/data.json"] = "{\"a\":1}";
    }
    std::optional<std::string> get(std::string_view path) const override {
        auto it = files_.find(std::string(path));
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }
    // Names only the first inline script's hash, and only for the page that contains it; other
    // paths get an empty list.
    std::vector<std::string> script_hashes(std::string_view path) const override {
        if (path == "/test.html") return {csp_hash(kHashedInline)};
        return {};
    }

private:
    std::map<std::string, std::string> files_;
};

// The other origin: serves /remote.html and takes the page's POST /report.
class RemoteServer {
public:
    // Binds to port 0 on loopback, so the kernel picks a free port, and getsockname reads it back.
    // Listening starts here rather than in start(), so main can build addresses from port() early
    // and connections made before the thread runs wait in the backlog.
    RemoteServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // The shutdown makes a blocked accept fail, which ends the thread's loop. It has to come
    // before the join, which would otherwise wait for ever.
    ~RemoteServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }

    // Serves one connection at a time on its own thread. on_report runs on that thread too, so
    // whatever it shares with the main loop needs a lock, and the client gets its answer only
    // after the callback returns.
    void start(std::function<void(json)> on_report) {
        thread_ = std::thread([this, on_report] {
            for (;;) {
                int client = accept(fd_, nullptr, nullptr);
                // The way out of the loop: accept fails once the destructor has shut the socket
                // down.
                if (client < 0) return;
                std::string request = read_request(client);
                std::string body;
                std::string type = "text/html";
                // rfind with position 0 is a prefix test: it matches at the very start of the
                // request or not at all.
                if (request.rfind("POST /report", 0) == 0 || request.rfind("POST /opened", 0) == 0) {
                    auto at = request.find("\r\n\r\n");
                    const std::string content = request.substr(at + 4);
                    if (request.rfind("POST /opened", 0) == 0) {
                        // This body is a bare address, not JSON. Wrapping it under "opened" lets
                        // the callback tell it from the remote page's own report.
                        on_report(json{{"opened", content}});
                    } else {
                        // With exceptions off, a malformed body gives a discarded value. A throw
                        // here would leave the thread function and terminate the process.
                        on_report(json::parse(content, nullptr, false));
                    }
                    body = "ok";
                    type = "text/plain";
                } else {
                    // Every other request gets the page, whatever its path, so the query in
                    // "/remote.html?via=script" makes no difference.
                    body = remote_page();
                }
                std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                       "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                       "\r\n\r\n" + body;
                ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
                close(client);
            }
        });
    }

private:
    // Reads until the header and the announced body are both there, since one recv may return just
    // a part. With the blank line at offset 100 and a length of 20, it needs 124 bytes.
    static std::string read_request(int client) {
        std::string data;
        char buffer[4096];
        for (;;) {
            auto head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::size_t length = 0;
                auto cl = data.find("Content-Length: ");
                if (cl == std::string::npos) cl = data.find("content-length: ");
                // Both spellings of the header are 16 characters long, so cl + 16 is the first
                // digit; stoul stops at the line end. The position check ignores a match inside
                // the body.
                if (cl != std::string::npos && cl < head_end) length = std::stoul(data.substr(cl + 16));
                if (data.size() >= head_end + 4 + length) return data;
            }
            ssize_t n = recv(client, buffer, sizeof buffer, 0);
            // The client closed or the read failed: what has arrived so far is returned, possibly
            // cut short.
            if (n <= 0) return data;
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // The page posts directly to the native message handler, without the local pages' script
    // object. It sends its findings to /report on its own origin, so the result does not depend on
    // the bridge it is testing. Without a handler it still reports, just without the three command
    // answers.
    static std::string remote_page() {
        return R"HTML(<!doctype html><html><body>remote<script>
(async () => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.__kt_bridge;
  const out = { bridge: typeof window.__KINETROPE__, port: !!port };
  // An answer comes as the reply's value, or as its error's text once the
  // request's script context is gone.
  async function call(cmd, args) {
    let reply;
    try { reply = await port.postMessage(JSON.stringify({ cmd, args: args || {} })); }
    catch (e) {
      if (!String(e && e.message).startsWith('{"ok":')) return { thrown: String(e) };
      reply = e.message;
    }
    return JSON.parse(reply);
  }
  if (port) {
    out.minimize = await call('plugin:window|minimize');
    out.listen = await call('plugin:event|listen', { event: 'x', handler: '__kt_channel__:1' });
    out.echo = await call('echo', { text: 'remote' });
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})();
</script></body></html>)HTML";
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Makes standin_browser.sh the session's handler of http and https addresses.
void install_standin_browser(const std::string& script_dir) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Files are written only below these two directories. If either variable is unset nothing is
    // installed, and the session keeps its own browser setting.
    if (!data || !config) return;
    const std::string apps = std::string(data) + "/applications";
    std::system(("mkdir -p '" + apps + "' '" + config + "'").c_str());
    std::ofstream(apps + "/harness-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Harness browser\nExec=" << script_dir
        << "/standin_browser.sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(std::string(config) + "/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=harness-browser.desktop\n"
           "x-scheme-handler/https=harness-browser.desktop\n";
}

// One row of the main page's table: the key in its results and the exact JSON that must stand
// there.
struct Expectation {
    std::string name;
    json expected;
};

// The shape in which a page records a command that succeeded; refused() builds the failing
// counterpart with the access check's message.
json ok(json v) { return {{"ok", true}, {"value", std::move(v)}}; }
json refused(const std::string& command) {
    return {{"ok", false}, {"value", "Command " + command + " not allowed by ACL"}};
}

// Compares the four reports with the fixed outcomes, prints each difference and returns their
// number, so 0 means a pass. It carries on after a mismatch, so one run shows them all.
int check(const json& main_results, const json& other_results, const json& remote, const json& stayed,
          const std::string& remote_url, const std::string& main_url) {
    // Object keys compare regardless of order, but arrays compare by position and length: [1,2]
    // for native_saw_ping demands both pings in that order and no third.
    const std::vector<Expectation> table = {
        {"bridge_frozen", true},
        {"inline_hashed_ran", true},
        {"inline_unhashed_ran", false},
        {"secure_context", true},
        {"indexed_db", ok(true)},
        {"digest", ok(0xba)},
        {"wasm_streaming", ok(true)},
        {"missing_status", ok(404)},
        {"json_type", ok("application/json; charset=utf-8")},
        {"echo", ok({{"n", 3}, {"text", "hi"}})},
        {"echo_no_args", ok(json::object())},
        {"reject_json", {{"ok", false}, {"value", {{"code", 7}, {"why", "asked to"}}}}},
        {"dropped", {{"ok", false}, {"value", "The command drop ended without an answer."}}},
        {"unknown", {{"ok", false}, {"value", "Command no_such_command not found"}}},
        {"is_maximized", ok(false)},
        {"title", ok("Bridge Harness")},
        {"inner_size", ok({{"height", 600}, {"width", 800}})},
        {"app_name", ok("Harness App")},
        {"app_version", ok("1.2.3")},
        {"app_identifier", ok("org.example.harness")},
        {"set_title", refused("plugin:window|set_title")},
        {"maximize", refused("plugin:window|maximize")},
        {"print", refused("plugin:webview|print")},
        {"download_and_install", refused("plugin:updater|download_and_install")},
        {"process_exit", refused("plugin:process|exit")},
        {"deep_link_current", refused("plugin:deep-link|get_current")},
        {"menu_new", {{"ok", false}, {"value", "plugin:menu|new is not supported on this platform"}}},
        {"minimize", ok(nullptr)},
        {"toggle_maximize", ok(nullptr)},
        {"internal_toggle_maximize", ok(nullptr)},
        {"drag_without_press", {{"ok", false}, {"value", "start_dragging needs a pointer press on the window"}}},
        {"stream", ok(nullptr)},
        {"stream_in_order", true},
        {"bad_channel",
         {{"ok", false},
          {"value", "invalid args `channel` for command `stream`: expected a channel created by the page"}}},
        {"events", json::array({{{"event", "test://ping"}, {"payload", {{"n", 1}}}, {"same_id", true}}})},
        {"native_saw_ping", ok(json::array({1, 2}))},
    };
    int failures = 0;
    auto compare = [&](const std::string& where, const std::string& name, const json& got, const json& want) {
        if (got != want) {
            ++failures;
            std::fprintf(stderr, "MISMATCH %s.%s\n  got:  %s\n  want: %s\n", where.c_str(), name.c_str(),
                         got.dump().c_str(), want.dump().c_str());
        }
    };
    // A result the page never recorded becomes "<missing>", which equals no expected value, so a
    // skipped step counts as a failure.
    for (const auto& e : table) compare("main", e.name, main_results.value(e.name, json("<missing>")), e.expected);
    // The second window has the same local origin as the first but another label. Built-in
    // commands are refused to it, while the harness's own echo still answers.
    compare("other", "other_is_maximized", other_results.value("other_is_maximized", json()),
            refused("plugin:window|is_maximized"));
    compare("other", "other_echo", other_results.value("other_echo", json()), ok({{"text", "from other"}}));
    compare("remote", "bridge", remote.value("bridge", json()), "undefined");
    // The native handler is visible to the foreign page, and that is expected. What protects the
    // commands is the refusal of each call, checked in the next three comparisons.
    compare("remote", "port", remote.value("port", json()), true);
    compare("remote", "minimize", remote.value("minimize", json()), refused("plugin:window|minimize"));
    compare("remote", "listen", remote.value("listen", json()), refused("plugin:event|listen"));
    compare("remote", "echo", remote.value("echo", json()), refused("echo"));
    // The "stayed" report shows that the address went to the session's browser, while the main
    // window kept its own page.
    compare("stayed", "opened", stayed.value("opened", json()), remote_url + "?via=script");
    compare("stayed", "href", stayed.value("href", json()), main_url);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <dir of test_page.js> [--fail-setup]\n", argv[0]);
        return 2;
    }
    install_standin_browser(argv[1]);
    // Built before the context because its port goes into the window addresses and the environment
    // variable below.
    RemoteServer remote;
    std::mutex mutex;
    json reports = json::object();
    std::vector<int> native_pings;

    desktop::Context context;
    context.product_name = "Harness App";
    context.version = "1.2.3";
    context.identifier = "org.example.harness";
    context.asset_scheme = "harness";
    context.package.name = "Harness App";
    context.package.version = "1.2.3";
    // There is no 'unsafe-inline', so an inline script needs its hash to run. 'wasm-unsafe-eval'
    // is what lets the page compile the WebAssembly module.
    context.csp = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'";
    context.assets = std::make_shared<MemoryAssets>(argv[1]);
    context.access_check = harness::access_check();
    context.page_console_to_stdout = std::getenv("KT_HARNESS_CONSOLE") != nullptr;
    desktop::WindowConfig main_window;
    main_window.label = "main";
    main_window.title = "Bridge Harness";
    const std::string remote_url = "http://127.0.0.1:" + std::to_string(remote.port()) + "/remote.html";
    // The remote address can stand unescaped as the last parameter because it contains no "&" or
    // "#".
    main_window.url = "test.html?role=main&remote=" + remote_url;
    main_window.resizable = false;  // keeps the inner size the configured one
    // Copies the main window's settings, so the label, title and address must be replaced; the
    // label is what the access check goes by.
    desktop::WindowConfig other_window = main_window;
    other_window.label = "other";
    other_window.title = "Other";
    other_window.url = "test.html?role=other";
    // A window configured with a page of another origin shows it; its page is
    // refused every command.
    desktop::WindowConfig remote_window = main_window;
    remote_window.label = "remote";
    remote_window.title = "Remote";
    remote_window.url = remote_url;
    // The main window must stay first: the --fail-setup run opens front(), and maybe_finish takes
    // the expected page address from it.
    context.windows = {main_window, other_window, remote_window};
    // The session's browser (tests/e2e/desktop/standin_browser.sh) posts what it
    // is asked to open here.
    setenv("KT_HARNESS_OPENED", ("http://127.0.0.1:" + std::to_string(remote.port()) + "/opened").c_str(), 1);

    // Empty until setup runs. maybe_finish dereferences it without a check, which holds because
    // the windows and the server thread that lead to it are started by setup, after the
    // assignment.
    std::optional<desktop::AppHandle> app_handle;
    // Called after each report, and does nothing until all four roles are in. It takes the mutex
    // itself, so callers must have released it: std::mutex is not recursive and a second lock
    // would hang.
    auto maybe_finish = [&] {
        std::lock_guard lock(mutex);
        for (const char* role : {"main", "other", "remote", "stayed"}) {
            if (!reports.contains(role)) return;
        }
        int failures = check(reports["main"], reports["other"], reports["remote"], reports["stayed"], remote_url,
                             "harness://localhost/" + app_handle->context().windows.front().url);
        std::fprintf(stderr, "%s: %d mismatches\n", failures ? "FAILED" : "PASSED", failures);
        // The exit status carries the verdict: 0 only when every comparison matched.
        app_handle->exit(failures ? 1 : 0);
    };

    desktop::AppBuilder builder;
    if (argc > 2 && std::string(argv[2]) == "--fail-setup") {
        // A setup that fails after opening its window: start-up ends with the
        // framework's message and status.
        builder.setup([](desktop::AppHandle& app) -> std::optional<std::string> {
            if (auto error = app.create_window(app.context().windows.front())) return error;
            return std::string("no data directory");
        });
        // If build hands back no app, there is nothing to run and the status is 2; otherwise run()
        // supplies it.
        auto built = std::move(builder).build(std::move(context));
        return built.app ? built.app->run() : 2;
    }
    builder.setup([&](desktop::AppHandle& app) -> std::optional<std::string> {
        app_handle = app;
        // Counts pings on the native side, so the "native_pings" command can later show which
        // events got past the page. A payload without "n" is recorded as 0.
        app.listen("test://ping", [&](const desktop::Event& e) {
            std::lock_guard lock(mutex);
            native_pings.push_back(e.payload.value("n", 0));
        });
        for (const auto& config : app.context().windows) {
            if (auto error = app.create_window(config)) return error;
        }
        // app is captured by copy because the setup parameter is a reference that the server
        // thread may outlive; the rest is captured by reference from main.
        remote.start([&, app = app](json report) {
            if (report.contains("opened")) {
                // An opened address is no report of its own. It is passed to the main page as an
                // event, and the role "stayed" then arrives through the "report" command.
                app.emit_to("main", "test://opened", report["opened"]);
                return;
            }
            {
                // The inner block releases the lock before the finishing check is queued.
                std::lock_guard lock(mutex);
                reports["remote"] = std::move(report);
            }
            // This callback is on the server thread, so the check and the exit it may cause are
            // handed to the main loop.
            app.run_on_main(maybe_finish);
        });
        return std::nullopt;
    });
    // Returning true means the command was recognised, even if it was rejected. False leaves it to
    // the framework, which is how no_such_command gets its "not found" text.
    builder.invoke_handler([&](desktop::CommandRequest& request) -> bool {
        const std::string& name = request.command();
        if (std::getenv("KT_HARNESS_TRACE"))
            std::fprintf(stderr, "command %s from %s\n", name.c_str(), request.window_label().c_str());
        if (name == "echo") {
            // Sends the arguments back untouched, so a call without any is expected to give an
            // empty object.
            request.resolve(request.args());
        } else if (name == "fail") {
            request.reject({{"why", "asked to"}, {"code", 7}});
        } else if (name == "drop") {
            // The local takes ownership and is destroyed at the end of this branch, unanswered.
            // The page must then get an error rather than a promise that never settles.
            desktop::CommandRequest taken = std::move(request);  // ends unanswered
        } else if (name == "native_pings") {
            std::lock_guard lock(mutex);
            request.resolve(native_pings);
        } else if (name == "stream") {
            auto count = request.arg<int>("count");
            // The comma rejects first and then returns true: bad arguments are an answer to a
            // known command.
            if (!count) return request.reject(count.error().text), true;
            auto channel = request.channel_arg("channel");
            if (!channel) return request.reject(channel.error().text), true;
            // Half from a worker thread, then the rest from the main loop: order must hold.
            std::thread([request = std::move(request), channel = *channel, total = *count]() mutable {
                // With a count of 5 the worker sends 0 and 1, and the main loop sends 2, 3 and 4.
                // Integer division gives the odd one to the second half.
                for (int i = 0; i < total / 2; ++i) channel->send(json{{"seq", i}}.dump());
                // Fetched before the request is moved into the closure below, after which it can
                // no longer be asked.
                auto app = request.app();
                app.run_on_main(
                    [request = std::make_shared<desktop::CommandRequest>(std::move(request)), channel, total] {
                        // Queued only after the worker's last send, so the sequence goes on
                        // without a gap; the request is answered last, when all messages are out.
                        for (int i = total / 2; i < total; ++i) channel->send(json{{"seq", i}}.dump());
                        request->resolve(nullptr);
                    });
            }).detach();
        } else if (name == "report") {
            {
                std::lock_guard lock(mutex);
                // A report without a role lands under "?", which maybe_finish never looks for. A
                // repeated role replaces the earlier entry.
                reports[request.args().value("role", "?")] = request.args().value("results", json());
            }
            // Answered before the check, which may end the app.
            request.resolve(nullptr);
            maybe_finish();
        } else {
            return false;
        }
        return true;
    });

    const char* bound = std::getenv("KT_HARNESS_SECONDS");
    // The time limit turns a page that hangs or never reports into a failure. It is 120 seconds
    // unless KT_HARNESS_SECONDS says otherwise.
    return harness::run_bounded(std::move(builder), std::move(context), bound ? std::atoi(bound) : 120,
                                "FAILED: the pages did not report");
}
