#pragma once
// The one window the program's own commands answer: every other caller gets
// the main-window error, a JSON string sentence.
#include <string_view>

namespace app::config {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view main_window_only_text = "The command belongs to the main editor window.";

inline bool is_main_window(std::string_view window_label) { return window_label == main_window_label; }

}  // namespace app::config
