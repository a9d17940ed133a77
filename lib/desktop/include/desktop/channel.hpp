#pragma once
// A channel from native code to one page: the page creates it and passes it as a
// command argument. Messages sent over one channel reach the page's handler in
// the order they were sent. Thread-safe; free of GTK so that code which only
// sends (the editor bridge) builds and tests without a window.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace desktop {

class Channel {
public:
    virtual ~Channel() = default;
    // Queues one JSON text for delivery. Returns an error text when the page can
    // no longer receive (its web view went away); nothing otherwise.
    virtual std::optional<std::string> send(std::string json_text) = 0;
    virtual std::uint64_t id() const = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace desktop
