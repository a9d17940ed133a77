#include "app/setup.hpp"

#include <cstdio>
#include <cstdlib>

#include "desktop/context.hpp"
#include "mcp/control.hpp"
#include "pipe_starter.hpp"
#include "runtime/runtime.hpp"

namespace app {

EnvReader process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

bool is_valid_utf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = s[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::string> remote_debugging_args(const std::optional<std::string>& port) {
  if (!port || port->empty() || !is_valid_utf8(*port)) return std::nullopt;
  return "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=" + *port +
         " --remote-debugging-address=127.0.0.1";
}

std::variant<std::filesystem::path, std::string> desktop_data_dir(const EnvReader& env) {
  if (auto dir = env(kDataDirVariable)) return std::filesystem::path(*dir);
  std::filesystem::path base;
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = env("HOME"); home && !home->empty()) {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    return std::string("The user's data directory cannot be determined.");
  }
  return base / kIdentifier;
}

std::filesystem::path token_path(const std::filesystem::path& data_dir) { return data_dir / kTokenFileName; }

std::optional<std::string> create_main_window(desktop::AppHandle& app, const EnvReader& env) {
  const auto& windows = app.context().windows;
  if (windows.empty()) {
    std::fputs("desktop.html window is configured\n", stderr);
    std::exit(101);
  }
  desktop::WindowConfig config = windows.front();
  if (auto args = remote_debugging_args(env(kDebugPortVariable))) config.additional_browser_args = *args;
  return app.create_window(config);
}

std::optional<std::string> setup_app(desktop::AppHandle& app) {
  const EnvReader env = process_env();
  if (auto error = create_main_window(app, env)) return error;
  auto dir = desktop_data_dir(env);
  if (auto* error = std::get_if<std::string>(&dir)) return *error;
  auto state = mcp::new_mcp_state(token_path(std::get<std::filesystem::path>(dir)), mcp_settings());
  // The loop stays blocked until the endpoints run or stay off as saved.
  rt::block_on(mcp::apply_mcp_preference(*state));
  // The endpoints end with this image: a restart must find the port and the
  // socket free for the image it starts.
  app.on_exit([state] { rt::block_on(mcp::stop_mcp_endpoints(*state)); });
  app.manage(std::move(state));
  return std::nullopt;
}

}  // namespace app
