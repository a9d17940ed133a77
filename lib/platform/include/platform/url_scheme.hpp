#pragma once
// Per-user URL-scheme registration on freedesktop systems: a desktop entry in
// $XDG_DATA_HOME/applications that handles x-scheme-handler/<scheme>, made the
// default handler in $XDG_CONFIG_HOME/mimeapps.list.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/os_error.hpp"

namespace platform {

struct UrlSchemeHandler {
    std::string desktop_file_id;       // e.g. "com.kinetrope.desktop.desktop"
    std::string name;                  // Name= of the entry
    std::filesystem::path executable;  // empty: the running executable
};

// Registered: the entry exists, lists the scheme, its Exec runs `executable`
// with the URL as the only argument, and it is the scheme's default handler.
// Errors: the OS's ("<system message> (os error N)"), or code 0 with a text
// saying what is missing.
Result<bool> is_url_scheme_registered(const std::string& scheme, const UrlSchemeHandler& handler);

// Writes (or rewrites) the entry and the default; nullopt on success.
std::optional<std::string> register_url_scheme(const std::string& scheme, const UrlSchemeHandler& handler);

// Removes the default if it names this entry, and the entry; nullopt on success.
std::optional<std::string> unregister_url_scheme(const std::string& scheme, const UrlSchemeHandler& handler);

// The Exec= value for `executable`: quoted and escaped so that no character of
// the path is read as a field code, a quote, or a shell-like special; nullopt
// for a path a desktop entry cannot hold (control characters, '%').
std::optional<std::string> desktop_entry_exec(const std::filesystem::path& executable);

}  // namespace platform
