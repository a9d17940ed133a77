/*
 * Carries one page command from arrival to its single answer, together with the checks on its
 * arguments. An answering call first claims the atomic flag in the heap-allocated core, and the
 * one that wins passes its value to the callback given at construction. Destruction and move
 * assignment reject a request that is still open, so the page does not wait for a reply nobody
 * will give. Argument lookups report a problem as a null pointer or as an error text naming the
 * key and the command.
 */
#include "desktop/command_request.hpp"

#include <atomic>
#include <charconv>
#include <stdexcept>

namespace desktop {

namespace {
constexpr std::string_view kChannelPrefix = "__kt_channel__:";
}

struct CommandRequest::Core {
    Init init;
    // Shared with nothing: the request is move-only, so one flag per request
    // makes "exactly one answer" hold whatever thread answers.
    std::atomic<bool> answered{false};
};

CommandRequest::CommandRequest(Init init) : core_(std::make_unique<Core>()) {
    core_->init = std::move(init);
    // Arguments that are not an object, null included, become {}, so a lookup just finds no key.
    if (!core_->init.args.is_object()) core_->init.args = nlohmann::json::object();
}

// The source is left with a null core_: it reports itself answered, refuses further answers and
// has nothing to reject when destroyed.
CommandRequest::CommandRequest(CommandRequest&&) noexcept = default;

CommandRequest& CommandRequest::operator=(CommandRequest&& other) noexcept {
    if (this != &other) {
        // The request being overwritten may still have a caller waiting, so it is rejected before
        // its core is replaced.
        if (core_ && !core_->answered.load()) {
            reject("The command " + core_->init.command + " was dropped without an answer.");
        }
        core_ = std::move(other.core_);
    }
    return *this;
}

CommandRequest::~CommandRequest() {
    if (core_ && !core_->answered.load()) {
        reject("The command " + core_->init.command + " ended without an answer.");
    }
}

static const std::string& empty_text() {
    static const std::string empty;
    return empty;
}

const std::string& CommandRequest::command() const { return core_ ? core_->init.command : empty_text(); }
const std::string& CommandRequest::window_label() const { return core_ ? core_->init.window_label : empty_text(); }
const std::string& CommandRequest::webview_label() const { return core_ ? core_->init.webview_label : empty_text(); }
bool CommandRequest::is_local() const { return core_ && core_->init.local; }

const nlohmann::json& CommandRequest::args() const {
    static const nlohmann::json empty = nlohmann::json::object();
    return core_ ? core_->init.args : empty;
}

bool CommandRequest::has_app() const { return core_ && core_->init.app.has_value(); }

const AppHandle& CommandRequest::app() const {
    if (!has_app()) throw std::logic_error("command request without an application");
    return *core_->init.app;
}

namespace {
void deliver(CommandRequest::Init& init, bool ok, nlohmann::json value) {
    // The text callback wins when both are set. Invalid UTF-8 is replaced while dumping, because
    // the default handler would throw after the request was already marked as answered.
    if (init.answer_text) {
        init.answer_text(ok, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else if (init.answer) {
        init.answer(ok, std::move(value));
    }
}
}  // namespace

bool CommandRequest::resolve(nlohmann::json value) {
    // exchange returns the old flag: the first caller reads false and delivers, a later or
    // concurrent one reads true and gets false back.
    if (!core_ || core_->answered.exchange(true)) return false;
    deliver(core_->init, true, std::move(value));
    return true;
}

bool CommandRequest::reject(nlohmann::json value) {
    if (!core_ || core_->answered.exchange(true)) return false;
    deliver(core_->init, false, std::move(value));
    return true;
}

bool CommandRequest::resolve_json_text(std::string json_text) {
    if (!core_ || core_->answered.exchange(true)) return false;
    if (core_->init.answer_text) {
        // The text is passed on unparsed, so it is up to the caller that it is valid JSON.
        core_->init.answer_text(true, std::move(json_text));
    } else if (core_->init.answer) {
        core_->init.answer(true, nlohmann::json::parse(json_text, nullptr, false));
    }
    return true;
}

bool CommandRequest::answered() const { return !core_ || core_->answered.load(); }

const nlohmann::json* CommandRequest::find_arg(std::string_view key) const {
    const auto& object = args();
    // The pointer refers into the heap core, so it survives a move of the request but not its
    // destruction. A key whose value is null still yields a pointer.
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

std::string CommandRequest::missing_arg_text(std::string_view key) const {
    return invalid_arg_text(key, "command " + command() + " missing required key " + std::string(key));
}

std::string CommandRequest::invalid_arg_text(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command() + "`: " + std::string(reason);
}

std::string CommandRequest::missing_state_text(std::string_view field) const {
    return "state not managed for field `" + std::string(field) + "` on command `" + command() +
           "`. You must call `.manage()` before using this command";
}

Extracted<ChannelPtr> CommandRequest::channel_arg(std::string_view key) const {
    const nlohmann::json* found = find_arg(key);
    // An emptied request has no arguments and returns here, before core_ is dereferenced below.
    if (found == nullptr) return ArgumentError{missing_arg_text(key)};
    auto id = parse_channel_reference(*found);
    if (!id) return ArgumentError{invalid_arg_text(key, "expected a channel created by the page")};
    ChannelPtr channel = core_->init.make_channel ? core_->init.make_channel(*id) : nullptr;
    if (!channel) return ArgumentError{invalid_arg_text(key, "the page's channel is not available")};
    return channel;
}

std::optional<std::uint64_t> parse_channel_reference(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() <= kChannelPrefix.size() || text.compare(0, kChannelPrefix.size(), kChannelPrefix) != 0) {
        return std::nullopt;
    }
    std::uint64_t id = 0;
    const char* first = text.data() + kChannelPrefix.size();
    const char* last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, id);
    // The whole remainder must be digits that fit 64 bits: 42 gives 42, while 42x stops early, -1
    // does not parse and a larger number sets ec.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return id;
}

}  // namespace desktop
