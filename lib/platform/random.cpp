/*
 * Draws random bytes from the kernel and formats them as version 4 UUIDs. UUID creation takes its
 * bytes from a per-thread 4096-byte pool, so a system call is needed once per pool rather than
 * once per UUID, and no lock is involved. Direct callers of the fill function bypass the pool and
 * get failure as a return value, while the pool turns it into an exception.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/text.hpp"

namespace platform {

namespace {

// Bytes from a per-thread pool, refilled from the source a block at a time.
void take_pooled_random(std::span<unsigned char> out) {
    thread_local std::array<unsigned char, 4096> pool{};
    // Starting at the pool's size marks it as empty, so a thread's first request refills before it
    // copies. If that refill throws, the mark is unchanged and the next request tries again.
    thread_local std::size_t used = pool.size();
    while (!out.empty()) {
        if (used == pool.size()) {
            if (!fill_os_random(pool)) throw std::runtime_error("no random bytes from the operating system");
            used = 0;
        }
        const std::size_t take = std::min(out.size(), pool.size() - used);
        std::copy_n(pool.data() + used, take, out.data());
        // Bytes handed out are not kept.
        std::fill_n(pool.data() + used, take, 0);
        used += take;
        out = out.subspan(take);
    }
}

}  // namespace

bool fill_os_random(std::span<unsigned char> out) {
    while (!out.empty()) {
        const ssize_t got = ::getrandom(out.data(), out.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // getrandom may deliver fewer bytes than asked, so the loop continues with the rest.
        out = out.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

UuidBytes as_uuid_v4(UuidBytes bytes) {
    // The high nibble of byte 6 becomes the version and the top two bits of byte 8 the variant:
    // 0xFF turns into 0x4F and 0xBF respectively.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

std::string uuid_text(const UuidBytes& bytes) {
    const std::span<const unsigned char> all(bytes);
    return hex_lower(all.subspan(0, 4)) + '-' + hex_lower(all.subspan(4, 2)) + '-' + hex_lower(all.subspan(6, 2)) +
           '-' + hex_lower(all.subspan(8, 2)) + '-' + hex_lower(all.subspan(10, 6));
}

std::string new_uuid_v4() {
    UuidBytes bytes{};
    take_pooled_random(bytes);
    return uuid_text(as_uuid_v4(bytes));
}

}  // namespace platform
