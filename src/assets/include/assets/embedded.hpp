#pragma once
// The table generated at build time from the built page (dist-desktop).
#include "assets/asset_table.hpp"

namespace assets {

// Built on first use; lives until the program ends.
const AssetTable& embedded_asset_table();

}  // namespace assets
