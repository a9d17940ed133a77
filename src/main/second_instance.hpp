#pragma once
// What the running instance does when a later desktop start hands over its
// command line: deep link first, then the main window comes forward.
#include <string>
#include <vector>

#include "desktop/app_handle.hpp"

namespace app {

// Main thread. `arguments` start with the program path; `working_directory` is
// not used.
void on_second_instance(desktop::AppHandle& app, std::vector<std::string> arguments, std::string working_directory);

}  // namespace app
