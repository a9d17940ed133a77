#include "mcp/commands.hpp"

#include "app/config/main_window.hpp"
#include "mcp/control.hpp"
#include "runtime/runtime.hpp"

namespace mcp {
namespace {

// The main-window rule, applied once the arguments are read: false, with the
// request rejected, for any other window.
bool from_main_window(desktop::CommandRequest& request) {
    if (app::config::is_main_window(request.window_label())) return true;
    request.reject(std::string(app::config::main_window_only_text));
    return false;
}

void answer_status(desktop::CommandRequest& request, const McpStatus& status) {
    // Encoding can fail; the request is then rejected with the encoder's text instead of being
    // left open.
    auto encoded = encode_mcp_status(status);
    if (!encoded.ok()) {
        request.reject(encoded.error().text);
        return;
    }
    request.resolve_json_text(std::move(encoded.value()));
}

boost::asio::awaitable<void> mcp_status_task(desktop::CommandRequest request) {
    auto state = request.state_arg<McpState>("state");
    if (!desktop::has_or_reject(state, request) || !from_main_window(request)) co_return;
    const McpStatus status = co_await read_mcp_status(**state);
    answer_status(request, status);
}

boost::asio::awaitable<void> set_mcp_enabled_task(desktop::CommandRequest request) {
    auto state = request.state_arg<McpState>("state");
    if (!desktop::has_or_reject(state, request)) co_return;
    auto enabled = request.arg<bool>("enabled");
    if (!desktop::has_or_reject(enabled, request) || !from_main_window(request)) co_return;
    const McpStatus status = co_await set_mcp_running(**state, *enabled);
    answer_status(request, status);
}

}  // namespace

void run_mcp_status(desktop::CommandRequest request) {
    // The handle is dropped: the task runs on and answers through the request.
    rt::shared_runtime().spawn(mcp_status_task(std::move(request)));
}

bool set_up_mcp_state(const desktop::AppHandle& app, std::filesystem::path token_path, McpSettings settings) {
    auto state = new_mcp_state(std::move(token_path), std::move(settings));
    // The loop stays blocked until the endpoints run or stay off as saved.
    rt::block_on(apply_mcp_preference(*state));
    // The endpoints end with this image: a restart must find the port and the
    // socket free for the image it starts.
    app.on_exit([state] { rt::block_on(stop_mcp_endpoints(*state)); });
    return app.manage(std::move(state));
}

void run_set_mcp_enabled(desktop::CommandRequest request) {
    rt::shared_runtime().spawn(set_mcp_enabled_task(std::move(request)));
}

}  // namespace mcp
