#include "desktop/plugins/single_instance.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "desktop/context.hpp"
#include "platform/dirs.hpp"
#include "platform/process.hpp"

namespace desktop::plugins {

namespace si = single_instance;

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback on_second_instance)
    : callback_(std::move(on_second_instance)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

std::optional<std::string> SingleInstancePlugin::initialize(AppHandle& app, const nlohmann::json&) {
    si::InstanceSettings settings;
    settings.identifier = app.context().identifier;
    auto runtime = platform::runtime_dir();
    if (!runtime) {
        std::fprintf(stderr, "single-instance: no runtime directory: %s\n", runtime.error().text.c_str());
        return std::nullopt;
    }
    settings.runtime_dir = runtime.value();

    si::Handover own;
    std::vector<char> cwd(4096);
    own.working_directory = getcwd(cwd.data(), cwd.size()) ? cwd.data() : "";
    own.arguments = platform::own_command_line();

    AppHandle handle = app;
    auto result = si::claim_instance(settings, own, nullptr, [this, handle](si::Handover h) mutable {
        if (callback_) callback_(handle, std::move(h.arguments), std::move(h.working_directory));
    });
    if (!result) {
        // No lock or socket: run without single-instance protection rather than not at all.
        std::fprintf(stderr, "single-instance: %s\n", result.error().message.c_str());
        return std::nullopt;
    }
    if (auto* first = std::get_if<si::FirstInstance>(&*result)) {
        receiver_ = std::move(first->receiver);
        return std::nullopt;
    }
    if (auto* second = std::get_if<si::SecondInstance>(&*result)) {
        if (second->outcome != si::HandoverOutcome::delivered) {
            std::fprintf(stderr, "single-instance: the command line was not handed over (%s)\n",
                         si::describe(second->outcome));
        }
        // Nothing of this process may outlive the hand-over: no window, no
        // clean-up of a half-built app.
        std::fflush(nullptr);
        _exit(0);
    }
    return std::nullopt;
}

void SingleInstancePlugin::on_exit(AppHandle&) {
    // Releases the session (lock and socket) and the handle the callback holds.
    receiver_.reset();
}

}  // namespace desktop::plugins
