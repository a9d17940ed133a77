#pragma once
// Where the app's own pages come from: every request of the web view for the
// app's origin is answered from one of these. GTK-free.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

class AssetSource {
public:
    virtual ~AssetSource() = default;
    // `path` is an absolute URL path ("/desktop.html"). nullopt: no such asset.
    virtual std::optional<std::string> get(std::string_view path) const = 0;
    // Content-security-policy source texts ("'sha256-...'") of the scripts of
    // the HTML page at `path`, in the order they join the policy's script-src.
    virtual std::vector<std::string> script_hashes(std::string_view path) const = 0;
};

}  // namespace desktop
