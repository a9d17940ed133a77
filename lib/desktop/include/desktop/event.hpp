#pragma once
// Application events: named JSON payloads delivered to native listeners and to
// page listeners (through their channels).
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace desktop {

using ListenerId = std::uint32_t;

struct Event {
    std::string name;
    nlohmann::json payload;
    ListenerId id = 0;  // the listener being called
};

// Runs on the main thread. May call unlisten (its own id or any other).
using EventListener = std::function<void(const Event&)>;

}  // namespace desktop
