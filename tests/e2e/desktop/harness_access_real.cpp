// The program's own access tables.
#include "app/config/app_config.hpp"
#include "harness_access.hpp"

namespace harness {

desktop::AccessCheck access_check() { return app::config::access_check(); }

}  // namespace harness
