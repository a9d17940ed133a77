/*
 * Chooses between the stdio mode and the desktop application and runs the chosen one to its exit
 * status. The desktop path describes the builder, creates the context on a separate thread, then
 * joins the two and enters the framework's loop. Start-up failures on that path print to stderr
 * and end with status 101.
 */
#include "app/entry.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "app/commands.hpp"
#include "app/config/app_config.hpp"
#include "app/context_thread.hpp"
#include "app/setup.hpp"
#include "desktop/app_builder.hpp"
#include "desktop/plugins/deep_link.hpp"
#include "desktop/plugins/process.hpp"
#include "desktop/plugins/single_instance.hpp"
#include "desktop/plugins/updater.hpp"
#include "second_instance.hpp"

#include "mcp_pipe/stdio_proxy.hpp"
#include "platform/process.hpp"
#include "sign_in/state.hpp"

namespace app {

namespace {
constexpr const char* kAssetScheme = "kinetrope";

// A start-up fault a correct build cannot meet: the message, then status 101.
[[noreturn]] void stop(const std::string& message) {
    // std::exit does not unwind the stack, so the locals of the caller are not destroyed.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(101);
}
}  // namespace

// Only the first argument counts; the same text further along selects the desktop mode.
bool selects_stdio_mode(int argc, const char* const* argv) {
    return argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], "--mcp-stdio") == 0;
}

int run_stdio_mode() { return mcp_pipe::run_stdio_mode(); }

desktop::AppBuilder describe_desktop_app() {
    desktop::AppBuilder builder;
    builder.plugin(std::make_unique<desktop::plugins::SingleInstancePlugin>(on_second_instance));
    builder.plugin(std::make_unique<desktop::plugins::DeepLinkPlugin>());
    builder.plugin(std::make_unique<desktop::plugins::UpdaterPlugin>());
    builder.plugin(std::make_unique<desktop::plugins::ProcessPlugin>());
    builder.manage(std::make_shared<sign_in::SignInState>());
    builder.setup(setup_app);
    builder.invoke_handler(invoke_handler);
    return builder;
}

int run_desktop_mode(AssetTableSource table_source) {
    desktop::AppBuilder builder = describe_desktop_app();

    // The table lives as long as the program; the context only borrows it.
    std::shared_ptr<const assets::AssetTable> table(std::shared_ptr<void>(), &table_source());
    // Filled by the other thread through a reference, so it must outlive that thread, and it stays
    // empty if the build does not finish.
    std::optional<desktop::Context> context;
    ThreadOutcome outcome =
        run_on_own_thread("app-context", kContextThreadStack, [&] { context = config::build_app_context(table); });
    if (outcome.kind == ThreadOutcome::Kind::not_created) {
        stop("unable to create thread with 8MiB stack: " + outcome.error);
    }
    // Checking the optional as well keeps the dereferences below valid whatever the outcome says.
    if (outcome.kind == ThreadOutcome::Kind::ended_abnormally || !context) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                     outcome.error.c_str());
        return 101;
    }

    // The page's own origin: kinetrope://localhost/, a secure origin of the app.
    context->asset_scheme = kAssetScheme;
    // Builder and context are both consumed here; neither may be used afterwards.
    auto built = std::move(builder).build(std::move(*context));
    if (!built.app) stop("could not start Kinetrope Desktop: " + built.error);
    return built.app->run();
}

int run_entry_point(int argc, const char* const* argv, AssetTableSource table) {
    // Before anything opens a descriptor; a failure leaves the default limit.
    platform::raise_open_file_limit();
    // Decided before any builder exists, so the stdio mode registers no plug-ins and never asks
    // for the asset table.
    if (selects_stdio_mode(argc, argv)) return run_stdio_mode();
    return run_desktop_mode(table);
}

}  // namespace app
