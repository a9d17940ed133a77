#pragma once
// One command call from a page. Move-only; answered exactly once, through
// resolve or reject, from any thread. A request destroyed unanswered rejects
// with a text saying so, so the page's promise always settles. GTK-free: tests
// make requests with their own answer function.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/app_handle.hpp"
#include "desktop/channel.hpp"
#include "runtime/result.hpp"

namespace desktop {

// Why a command's argument or state could not be had, in the framework's words
// for the page.
struct ArgumentError {
    std::string text;
};

// Either a value or the framework's error for it.
template <class T>
using Extracted = rt::Result<T, ArgumentError>;

class CommandRequest {
public:
    // How a request is answered: ok = resolve, else reject. Called at most once.
    using Answer = std::function<void(bool ok, nlohmann::json value)>;
    // The same with the value as JSON text: what the web view sends the page, so a
    // value written with a fixed key order reaches it in that order.
    using TextAnswer = std::function<void(bool ok, std::string json_text)>;
    // Turns a channel id sent by the page into a channel to that page.
    using ChannelMaker = std::function<ChannelPtr(std::uint64_t id)>;

    struct Init {
        std::string command;
        std::string window_label;
        std::string webview_label;
        bool local = false;
        nlohmann::json args = nlohmann::json::object();
        std::optional<AppHandle> app;
        Answer answer;
        TextAnswer answer_text;  // used instead of `answer` when set
        ChannelMaker make_channel;
    };

    explicit CommandRequest(Init init);
    CommandRequest(CommandRequest&&) noexcept;
    CommandRequest& operator=(CommandRequest&&) noexcept;
    CommandRequest(const CommandRequest&) = delete;
    CommandRequest& operator=(const CommandRequest&) = delete;
    ~CommandRequest();

    const std::string& command() const;
    const std::string& window_label() const;
    const std::string& webview_label() const;
    bool is_local() const;
    const nlohmann::json& args() const;
    // The application; requests made in tests without one throw std::logic_error.
    const AppHandle& app() const;
    bool has_app() const;

    // The first call answers; later calls do nothing and return false.
    bool resolve(nlohmann::json value);
    bool reject(nlohmann::json value);
    // Resolves with one JSON text kept as it is (key order included).
    bool resolve_json_text(std::string json_text);
    bool answered() const;

    // Named arguments. Missing key or wrong JSON type: the invalid-argument text.
    template <class T>
    Extracted<T> arg(std::string_view key) const {
        const nlohmann::json* found = find_arg(key);
        if (found == nullptr) return ArgumentError{missing_arg_text(key)};
        try {
            return found->get<T>();
        } catch (const nlohmann::json::exception& e) {
            return ArgumentError{invalid_arg_text(key, e.what())};
        }
    }
    // A channel the page passed as `key` (the value of its toJSON()).
    Extracted<ChannelPtr> channel_arg(std::string_view key) const;
    // Managed state of type T; missing: the missing-state text naming `field`.
    template <class T>
    Extracted<std::shared_ptr<T>> state_arg(std::string_view field) const {
        if (auto value = has_app() ? app().template state<T>() : nullptr) return value;
        return ArgumentError{missing_state_text(field)};
    }

    // "invalid args `<key>` for command `<cmd>`: <reason>"
    std::string invalid_arg_text(std::string_view key, std::string_view reason) const;
    // The invalid-argument text for a key the page did not send.
    std::string missing_arg_text(std::string_view key) const;
    // "state not managed for field `<field>` on command `<cmd>`"
    std::string missing_state_text(std::string_view field) const;

private:
    const nlohmann::json* find_arg(std::string_view key) const;

    struct Core;
    std::unique_ptr<Core> core_;
};

// True when `extracted` holds its value; otherwise rejects `request` with the
// error's text and returns false.
template <class T>
bool has_or_reject(const Extracted<T>& extracted, CommandRequest& request) {
    if (extracted) return true;
    request.reject(extracted.error().text);
    return false;
}

// The text the page's bridge hands over for a channel: "__kt_channel__:<id>".
std::optional<std::uint64_t> parse_channel_reference(const nlohmann::json& value);

}  // namespace desktop
