// A remote-inspector client, as another WebKit browser would be one: it
// connects to the inspector server at 127.0.0.1:<port>, attaches to the web
// page target and evaluates <expression> in the page. It prints
//   evaluated <reply>
// once the page answered the evaluation, then stays attached (reading what the
// server sends) until the server closes or the client is ended.
// usage: sign_in_inspector_client <port> <expression>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace {

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "inspector client: %s\n", text.c_str());
    std::exit(1);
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
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_));
        if (!g_output_stream_write_all(out, frame.data(), frame.size(), nullptr, nullptr, nullptr)) fail("write failed");
    }

    // The next message, or nothing once the server has closed.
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

private:
    bool read_exactly(void* buffer, std::size_t size) {
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection_));
        gsize read = 0;
        return g_input_stream_read_all(in, buffer, size, &read, nullptr, nullptr) && read == size;
    }

    GSocketConnection* connection_ = nullptr;
};

GVariant* parameters_of(const std::string& data, const char* type) {
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE);
    g_bytes_unref(bytes);
    return g_variant_ref_sink(value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: sign_in_inspector_client <port> <expression>");
    Connection server(static_cast<unsigned>(std::atoi(argv[1])));
    const std::string expression = argv[2];

    server.send("SetupInspectorClient", g_variant_new("(@ay)", g_variant_new_bytestring("")));
    std::optional<std::pair<guint64, guint64>> attached;  // connection id, target id
    std::string page_target;                              // the page's own target inside the attached one
    int next_id = 1;
    auto to_backend = [&](const nlohmann::json& message) {
        server.send("SendMessageToBackend",
                    g_variant_new("(tts)", attached->first, attached->second, message.dump().c_str()));
    };

    while (auto message = server.receive()) {
        const auto& [name, data] = *message;
        if (std::getenv("INSPECTOR_CLIENT_TRACE")) std::fprintf(stderr, "inspector client: got %s (%zu)\n", name.c_str(), data.size());
        if (name == "SetTargetList" && !attached) {
            GVariant* parameters = parameters_of(data, "(ta(tsssb))");
            guint64 connection_id = 0;
            GVariantIter* targets = nullptr;
            g_variant_get(parameters, "(ta(tsssb))", &connection_id, &targets);
            guint64 target_id = 0;
            const char *type = nullptr, *title = nullptr, *url = nullptr;
            gboolean paired = FALSE;
            while (g_variant_iter_next(targets, "(t&s&s&sb)", &target_id, &type, &title, &url, &paired)) {
                std::fprintf(stderr, "inspector client: target %llu %s %s %s\n",
                             static_cast<unsigned long long>(target_id), type, title, url);
                if (!attached && std::string(type) == "WebPage") attached.emplace(connection_id, target_id);
            }
            g_variant_iter_free(targets);
            g_variant_unref(parameters);
            if (attached) server.send("Setup", g_variant_new("(tt)", attached->first, attached->second));
        } else if (name == "SendMessageToFrontend") {
            GVariant* parameters = parameters_of(data, "(tts)");
            const char* text = nullptr;
            guint64 connection_id = 0, target_id = 0;
            g_variant_get(parameters, "(tt&s)", &connection_id, &target_id, &text);
            auto reply = nlohmann::json::parse(text, nullptr, false);
            g_variant_unref(parameters);
            if (reply.is_discarded()) continue;
            const std::string method = reply.value("method", "");
            if (method == "Target.targetCreated" && page_target.empty()) {
                page_target = reply["params"]["targetInfo"].value("targetId", "");
                // What a Web Inspector window enables when it opens on a page.
                for (const char* domain : {"Inspector", "Page", "Runtime", "Console", "Debugger", "Heap", "Network"}) {
                    nlohmann::json enable = {{"id", 1000 + next_id++}, {"method", std::string(domain) + ".enable"}};
                    to_backend({{"id", next_id++},
                                {"method", "Target.sendMessageToTarget"},
                                {"params", {{"targetId", page_target}, {"message", enable.dump()}}}});
                }
                nlohmann::json evaluate = {{"id", 1},
                                           {"method", "Runtime.evaluate"},
                                           // As the console evaluates what the user types: the result
                // (a promise here) stays held in the console's object group.
                                           {"params",
                                            {{"expression", expression},
                                             {"objectGroup", "console"},
                                             {"includeCommandLineAPI", true},
                                             {"generatePreview", true},
                                             {"saveResult", true}}}};
                to_backend({{"id", next_id++},
                            {"method", "Target.sendMessageToTarget"},
                            {"params", {{"targetId", page_target}, {"message", evaluate.dump()}}}});
            } else if (method == "Target.dispatchMessageFromTarget") {
                auto inner = nlohmann::json::parse(reply["params"].value("message", ""), nullptr, false);
                if (inner.is_discarded() || !inner.contains("id")) continue;
                if (inner["id"] == 1) {
                    std::printf("evaluated %s\n", inner.dump().c_str());
                    std::fflush(stdout);
                    // A promise is followed to its settling, which shows the
                    // page got the command's answer.
                    const auto& result = inner["result"]["result"];
                    if (result.value("className", "") == "Promise") {
                        nlohmann::json await = {{"id", 2},
                                                {"method", "Runtime.awaitPromise"},
                                                {"params", {{"promiseObjectId", result["objectId"]},
                                                            {"returnByValue", true}}}};
                        to_backend({{"id", next_id++},
                                    {"method", "Target.sendMessageToTarget"},
                                    {"params", {{"targetId", page_target}, {"message", await.dump()}}}});
                    }
                } else if (inner["id"] == 2) {
                    std::printf("settled %s\n", inner.dump().c_str());
                    std::fflush(stdout);
                }
            }
        }
    }
    return 0;
}
