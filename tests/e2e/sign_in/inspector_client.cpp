// A remote-inspector client, as another WebKit browser would be one: it
// connects to the inspector server at 127.0.0.1:<port>, attaches to the web
// page target and evaluates each line of its standard input in the page, as
// the Web Inspector's console evaluates what the user types. It prints
//   attached
//   evaluated <n> <reply>
//   settled <n> <reply>
// for the n-th line (from 1): "settled" follows once a promise result settles.
// End of input closes the session (as closing the inspector window does);
// the client also ends when the server closes.
// usage: sign_in_inspector_client <port>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace {

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "inspector client: %s\n", text.c_str());
    std::exit(1);
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Messages are framed as a big-endian 32-bit body length, a flags byte (bit 0:
// little-endian parameters), then the body: the NUL-ended message name and the
// serialized GVariant parameters.
class Connection {
public:
    static constexpr guint8 kLittleEndian = 1;

    explicit Connection(unsigned port) {
        GSocketClient* client = g_socket_client_new();
        GError* error = nullptr;
        connection_ = g_socket_client_connect_to_host(client, "127.0.0.1", port, nullptr, &error);
        g_object_unref(client);
        if (!connection_) fail(std::string("cannot connect: ") + error->message);
    }

    // Safe from any thread: one frame is written whole before the next.
    void send(const char* name, GVariant* parameters) {
        if (parameters) g_variant_ref_sink(parameters);
        const std::size_t parameters_size = parameters ? g_variant_get_size(parameters) : 0;
        const guint32 body_size = g_htonl(static_cast<guint32>(std::strlen(name) + 1 + parameters_size));
        std::string frame(sizeof body_size, '\0');
        std::memcpy(frame.data(), &body_size, sizeof body_size);
        frame += static_cast<char>(G_BYTE_ORDER == G_LITTLE_ENDIAN ? kLittleEndian : 0);
        frame.append(name, std::strlen(name) + 1);
        if (parameters) {
            frame.append(static_cast<const char*>(g_variant_get_data(parameters)), parameters_size);
            g_variant_unref(parameters);
        }
        std::lock_guard lock(send_mutex_);
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_));
        if (!g_output_stream_write_all(out, frame.data(), frame.size(), nullptr, nullptr, nullptr))
            fail("write failed");
    }

    // The next message, or nothing once the server has closed or the session
    // was shut down.
    std::optional<std::pair<std::string, std::string>> receive() {
        guint32 header = 0;
        guint8 flags = 0;
        if (!read_exactly(&header, sizeof header) || !read_exactly(&flags, sizeof flags)) return std::nullopt;
        const std::size_t body_size = g_ntohl(header);
        if (body_size > (64u << 20)) fail("oversized message");
        if (((flags & kLittleEndian) != 0) != (G_BYTE_ORDER == G_LITTLE_ENDIAN)) fail("byte-swapped message");
        std::string body(body_size, '\0');
        if (!read_exactly(body.data(), body_size)) return std::nullopt;
        const std::size_t name_end = body.find('\0');
        if (name_end == std::string::npos) fail("message without a name");
        return std::make_pair(body.substr(0, name_end), body.substr(name_end + 1));
    }

    // Ends the session from another thread: a blocked receive returns nothing.
    void shut_down() { g_socket_shutdown(g_socket_connection_get_socket(connection_), TRUE, TRUE, nullptr); }

private:
    bool read_exactly(void* buffer, std::size_t size) {
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection_));
        gsize read = 0;
        return g_input_stream_read_all(in, buffer, size, &read, nullptr, nullptr) && read == size;
    }

    GSocketConnection* connection_ = nullptr;
    std::mutex send_mutex_;
};

GVariant* parameters_of(const std::string& data, const char* type) {
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE);
    g_bytes_unref(bytes);
    return g_variant_ref_sink(value);
}

// The attached page target, once there is one; messages to it go inside the
// target domain's envelope.
class PageSession {
public:
    explicit PageSession(Connection& server) : server_(server) {}

    void attach(guint64 connection_id, guint64 target_id) {
        std::lock_guard lock(mutex_);
        connection_id_ = connection_id;
        target_id_ = target_id;
    }

    // The page's own target inside the attached one; a new page (a reload
    // that swapped processes) replaces the last.
    void set_page(std::string page_target) {
        {
            std::lock_guard lock(mutex_);
            page_target_ = std::move(page_target);
        }
        ready_.notify_all();
    }

    void wait_for_page() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !page_target_.empty(); });
    }

    void to_page(const nlohmann::json& message) {
        nlohmann::json envelope;
        guint64 connection_id = 0, target_id = 0;
        {
            std::lock_guard lock(mutex_);
            envelope = {{"id", next_id_++},
                        {"method", "Target.sendMessageToTarget"},
                        {"params", {{"targetId", page_target_}, {"message", message.dump()}}}};
            connection_id = connection_id_;
            target_id = target_id_;
        }
        server_.send("SendMessageToBackend", g_variant_new("(tts)", connection_id, target_id, envelope.dump().c_str()));
    }

private:
    Connection& server_;
    std::mutex mutex_;
    std::condition_variable ready_;
    guint64 connection_id_ = 0;
    guint64 target_id_ = 0;
    std::string page_target_;
    long next_id_ = 1;
};

// Inner message ids: the n-th line's evaluation is 2n, its promise's await
// 2n + 1; the domain enables use ids of their own below.
constexpr long kEnableIds = 1000000;

void evaluate_line(PageSession& page, long line, const std::string& expression) {
    page.to_page({{"id", 2 * line},
                  {"method", "Runtime.evaluate"},
                  // As the console evaluates: the result (a promise here) stays
                  // held in the console's object group.
                  {"params",
                   {{"expression", expression},
                    {"objectGroup", "console"},
                    {"includeCommandLineAPI", true},
                    {"generatePreview", true},
                    {"saveResult", true}}}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: sign_in_inspector_client <port>");
    Connection server(static_cast<unsigned>(std::atoi(argv[1])));
    PageSession page(server);

    std::thread input([&] {
        page.wait_for_page();
        say("attached");
        std::string expression;
        for (long line = 1; std::getline(std::cin, expression); ++line) evaluate_line(page, line, expression);
        server.shut_down();
    });
    input.detach();

    server.send("SetupInspectorClient", g_variant_new("(@ay)", g_variant_new_bytestring("")));
    bool attached = false;
    long next_enable = kEnableIds;
    while (auto message = server.receive()) {
        const auto& [name, data] = *message;
        if (name == "SetTargetList" && !attached) {
            GVariant* parameters = parameters_of(data, "(ta(tsssb))");
            guint64 connection_id = 0;
            GVariantIter* targets = nullptr;
            g_variant_get(parameters, "(ta(tsssb))", &connection_id, &targets);
            guint64 target_id = 0;
            const char *type = nullptr, *title = nullptr, *url = nullptr;
            gboolean paired = FALSE;
            while (g_variant_iter_next(targets, "(t&s&s&sb)", &target_id, &type, &title, &url, &paired)) {
                if (!attached && std::string(type) == "WebPage") {
                    page.attach(connection_id, target_id);
                    server.send("Setup", g_variant_new("(tt)", connection_id, target_id));
                    attached = true;
                }
            }
            g_variant_iter_free(targets);
            g_variant_unref(parameters);
        } else if (name == "SendMessageToFrontend") {
            GVariant* parameters = parameters_of(data, "(tts)");
            const char* text = nullptr;
            guint64 connection_id = 0, target_id = 0;
            g_variant_get(parameters, "(tt&s)", &connection_id, &target_id, &text);
            auto reply = nlohmann::json::parse(text, nullptr, false);
            g_variant_unref(parameters);
            if (reply.is_discarded()) continue;
            const std::string method = reply.value("method", "");
            if (method == "Target.targetCreated") {
                // What a Web Inspector window enables when it opens on a page.
                const std::string target = reply["params"]["targetInfo"].value("targetId", "");
                page.set_page(target);
                for (const char* domain : {"Inspector", "Page", "Runtime", "Console", "Debugger", "Heap", "Network"}) {
                    page.to_page({{"id", next_enable++}, {"method", std::string(domain) + ".enable"}});
                }
            } else if (method == "Target.dispatchMessageFromTarget") {
                auto inner = nlohmann::json::parse(reply["params"].value("message", ""), nullptr, false);
                if (inner.is_discarded() || !inner.contains("id") || !inner["id"].is_number_integer()) continue;
                const long id = inner["id"];
                if (id >= kEnableIds || id < 2) continue;
                const long line = id / 2;
                if (id % 2 == 0) {
                    say("evaluated " + std::to_string(line) + " " + inner.dump());
                    // A promise is followed to its settling.
                    const auto& result = inner["result"]["result"];
                    if (result.value("className", "") == "Promise") {
                        page.to_page({{"id", id + 1},
                                      {"method", "Runtime.awaitPromise"},
                                      {"params", {{"promiseObjectId", result["objectId"]}, {"returnByValue", true}}}});
                    }
                } else {
                    say("settled " + std::to_string(line) + " " + inner.dump());
                }
            }
        }
    }
    // Not a return: the input thread may still be reading, and ends with the
    // process.
    std::exit(0);
}
