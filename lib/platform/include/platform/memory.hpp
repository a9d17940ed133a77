#pragma once
// Handing memory the program freed back to the system.
#include <cstddef>
#include <mutex>

namespace platform {

// Returns the free pages of every malloc arena to the system (glibc's
// malloc_trim). Costs a walk over the heap: call it after a burst, not per
// request.
void release_free_memory();

// Counts the open connections of one server and releases free memory when
// the last connection of a burst (at least `burst` open at once) closes.
// Thread-safe.
class BurstMemoryRelease {
public:
    explicit BurstMemoryRelease(std::size_t burst = 32) : burst_(burst) {}
    void opened();
    void closed();

private:
    std::mutex lock_;
    std::size_t burst_;
    std::size_t open_ = 0;
    std::size_t peak_ = 0;
};

}  // namespace platform
