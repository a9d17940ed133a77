#pragma once
// A handle to one open window. Copyable; stays valid after the window closed
// (then every request answers an error text). Requests are meant for the main
// thread; from another thread they are queued onto it and answer nothing.
#include <memory>
#include <optional>
#include <string>

namespace desktop {

namespace detail {
struct WindowCore;
}

struct Size {
    int width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

class Window {
public:
    explicit Window(std::shared_ptr<detail::WindowCore> core);

    const std::string& label() const;
    bool is_open() const;

    // Each returns an error text on failure, nothing on success.
    std::optional<std::string> show();
    std::optional<std::string> unminimize();
    std::optional<std::string> set_focus();
    std::optional<std::string> minimize();
    std::optional<std::string> toggle_maximize();
    std::optional<std::string> close();

    std::optional<bool> is_maximized() const;  // nullopt: window gone
    std::optional<Size> inner_size() const;    // physical pixels

    const std::shared_ptr<detail::WindowCore>& core() const { return core_; }

private:
    std::shared_ptr<detail::WindowCore> core_;
};

}  // namespace desktop
