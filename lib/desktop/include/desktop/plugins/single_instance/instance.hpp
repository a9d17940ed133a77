#pragma once
// One instance per user session: a lock file (flock) decides who is first; the
// first instance listens on a Unix socket in the per-user runtime directory, and
// a later start hands its command line over that socket and ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <glib.h>

#include "desktop/plugins/single_instance/handover.hpp"

#include "runtime/result.hpp"

namespace desktop::plugins::single_instance {

struct InstanceSettings {
    std::string identifier;                       // names: identifier + "-sim" (lock), + "-siw" (socket)
    std::filesystem::path runtime_dir;            // the per-user runtime directory (private, 0700)
    int find_attempts = 40;                       // tries to reach the receiver ...
    std::chrono::milliseconds find_interval{25};  // ... with this sleep after each miss
    // Connect, send and acknowledgement, from the first sign of a receiver.
    std::chrono::milliseconds handover_timeout{10000};
};

using HandoverCallback = std::function<void(Handover)>;

// Held by the first instance for as long as it owns the session. Must be
// destroyed on the thread that runs its main context.
class Receiver {
public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    struct Impl;
    explicit Receiver(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

struct FirstInstance {
    std::unique_ptr<Receiver> receiver;
};

enum class HandoverOutcome { delivered, receiver_not_found, send_failed, timed_out };
const char* describe(HandoverOutcome outcome);

struct SecondInstance {
    HandoverOutcome outcome;
};

// Lock or runtime directory unusable: the caller decides whether to run alone.
struct ClaimError {
    std::string message;
};

// The role this start has, or why it could not be decided.
using InstanceRole = std::variant<FirstInstance, SecondInstance>;
using ClaimResult = rt::Result<InstanceRole, ClaimError>;

// Decides this start's role. First instance: `on_handover` runs on `context`
// (nullptr: the default main context) for each hand-over received. Second
// instance: `own` has been handed over (or the attempt failed) by the time
// this returns; the process is expected to end with status 0.
ClaimResult claim_instance(const InstanceSettings& settings, const Handover& own, GMainContext* context,
                           HandoverCallback on_handover);

// The sender half alone (used by claim_instance; exposed for tests).
HandoverOutcome send_handover(const std::filesystem::path& socket_path, const Handover& own,
                              const InstanceSettings& settings);

}  // namespace desktop::plugins::single_instance
