#pragma once
// Opens a URL with the desktop's default handler for its scheme.
#include <optional>
#include <string>

namespace platform {

// nullopt on success, else the desktop's error text. May block for a while
// (it can start a program); call it off the UI thread.
std::optional<std::string> open_url(const std::string& url);

}  // namespace platform
