/*
 * Passes the arguments and the embedded asset table's getter to run_entry_point.
 */
#include "app/entry.hpp"
#include "assets/embedded.hpp"

int main(int argc, char** argv) { return app::run_entry_point(argc, argv, assets::embedded_asset_table); }
