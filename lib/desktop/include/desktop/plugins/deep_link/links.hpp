#pragma once
// What the deep-link plug-in decides without the framework: its settings, which
// command lines carry a deep link, the event payload, and the current link.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace desktop::plugins::deep_link {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

struct DeepLinkSettings {
    std::vector<std::string> schemes;  // lower-case
};

// Reads {"desktop": {"schemes": [...]}}; a missing or malformed part gives no schemes.
DeepLinkSettings parse_settings(const nlohmann::json& plugin_settings);

// True when `text` parses as an absolute URL whose (lower-cased) scheme is one of `schemes`.
bool is_link_of(std::string_view text, const std::vector<std::string>& schemes);

// The deep link of a command line: exactly two entries (program path, one more)
// whose second is a URL of a configured scheme.
std::optional<std::string> link_from_arguments(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& schemes);

// The event payload: a JSON array holding the one URL text.
std::string encode_new_url_payload(const std::string& url);

// A payload as handlers receive it: a JSON array of strings that each parse as
// an absolute URL, with only white space after it; nullopt otherwise.
std::optional<std::vector<std::string>> decode_new_url_payload(std::string_view json_text);

// The last deep link that arrived, shared between the main thread and commands.
class CurrentLink {
public:
    void set(std::vector<std::string> urls);
    std::optional<std::vector<std::string>> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> urls_;
};

}  // namespace desktop::plugins::deep_link
