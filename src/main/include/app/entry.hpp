#pragma once
// The entry point: the stdio mode or the desktop application.
#include "desktop/app_builder.hpp"

namespace assets {
class AssetTable;
}

namespace app {

// The embedded page (passed in so that the shell links without it).
using AssetTableSource = const assets::AssetTable& (*)();

// True when the first argument after the program path is exactly "--mcp-stdio".
bool selects_stdio_mode(int argc, const char* const* argv);

int run_stdio_mode();
// The builder steps of the desktop mode, in their order (plug-ins, state,
// setup, dispatcher).
desktop::AppBuilder describe_desktop_app();
int run_desktop_mode(AssetTableSource table);

int run_entry_point(int argc, const char* const* argv, AssetTableSource table);

}  // namespace app
