/*
 * Trims the heap once a server's last connection closes after a busy spell.
 */
#include "platform/memory.hpp"

#include <malloc.h>

namespace platform {

void release_free_memory() { ::malloc_trim(0); }

void BurstMemoryRelease::opened() {
    std::lock_guard hold(lock_);
    ++open_;
    if (open_ > peak_) peak_ = open_;
}

void BurstMemoryRelease::closed() {
    {
        std::lock_guard hold(lock_);
        if (open_ > 0) --open_;
        if (open_ > 0 || peak_ < burst_) return;
        peak_ = 0;
    }
    // Called after the lock is released, so the heap walk does not hold up other connections.
    release_free_memory();
}

}  // namespace platform
