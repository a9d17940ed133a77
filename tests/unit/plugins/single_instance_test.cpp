// The single-instance receiver on its own main context, with real sockets.
#include "desktop/plugins/single_instance/instance.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "descriptor_exhaustion.hpp"

namespace fs = std::filesystem;
namespace si = desktop::plugins::single_instance;

namespace {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/kt-si-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A hand-over that arrives while the descriptors are used up must wait, not
// make the receiver spin on a listener it cannot take from, and it must be
// delivered once descriptors are free again.
TEST(Receiver, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
    TempDir dir;
    si::InstanceSettings settings;
    settings.identifier = "com.kinetrope.test";
    settings.runtime_dir = dir.path();
    GMainContext* context = g_main_context_new();
    std::atomic<int> delivered{0};
    auto claimed = si::claim_instance(settings, {"/", {"first"}}, context, [&](si::Handover h) {
        if (h.arguments == std::vector<std::string>{"second", "arg"}) ++delivered;
    });
    ASSERT_TRUE(claimed.ok() && std::holds_alternative<si::FirstInstance>(*claimed));

    // The sender's half by hand, so that its connection is surely waiting
    // before the receiver's loop runs: connect, then the whole frame.
    int sender = -1;
    {
        DescriptorExhaustion exhaustion;
        exhaustion.spare_one();  // for the sender's socket; none is left to accept it
        sender = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sender, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir.path() / "com.kinetrope.test-siw").string();
        std::memcpy(address.sun_path, path.data(), path.size());
        ASSERT_EQ(::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string data = si::encode_handover("/", {"second", "arg"});
        std::string frame;
        for (std::uint32_t v : {si::kHandoverTag, static_cast<std::uint32_t>(data.size())})
            for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        frame += data;
        ASSERT_EQ(::send(sender, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));

        int dispatched = 0;
        for (int i = 0; i < 1000; ++i) dispatched += g_main_context_iteration(context, FALSE) ? 1 : 0;
        EXPECT_LT(dispatched, 100) << "the receiver spins while descriptors are short";
        EXPECT_EQ(delivered, 0);
    }
    // A steady tick, so that the loop below always wakes to check its bound.
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (delivered == 0 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, TRUE);
    EXPECT_EQ(delivered, 1);
    char ack = 0;
    pollfd readable{sender, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10000), 1);
    EXPECT_EQ(::recv(sender, &ack, 1, 0), 1);
    EXPECT_EQ(ack, 1) << "the acknowledgement";
    ::close(sender);

    g_source_destroy(tick);
    g_source_unref(tick);
    std::get<si::FirstInstance>(*claimed).receiver.reset();
    g_main_context_unref(context);
}

}  // namespace
