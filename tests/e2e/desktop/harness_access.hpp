#pragma once
// The access check the harness runs with.
#include "desktop/context.hpp"

namespace harness {
desktop::AccessCheck access_check();
}
