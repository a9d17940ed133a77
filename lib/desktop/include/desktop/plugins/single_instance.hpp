#pragma once
// Single-instance plug-in: the first desktop start of a user session owns it;
// a later start hands its command line to the first and ends with status 0
// during plug-in initialisation, before any window exists.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/plugin.hpp"
#include "desktop/plugins/single_instance/instance.hpp"

namespace desktop::plugins {

// Runs on the main thread of the first instance: arguments (program path
// first) and working directory of the later start.
using SecondInstanceCallback =
    std::function<void(AppHandle& app, std::vector<std::string> arguments, std::string working_directory)>;

class SingleInstancePlugin : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceCallback on_second_instance);
    ~SingleInstancePlugin() override;

    std::string name() const override { return "single-instance"; }
    std::optional<std::string> initialize(AppHandle& app, const nlohmann::json& settings) override;
    void on_exit(AppHandle& app) override;

private:
    SecondInstanceCallback callback_;
    std::unique_ptr<single_instance::Receiver> receiver_;
};

}  // namespace desktop::plugins
