/*
 * Checks hex and UUID text against fixed bytes, then draws many fresh UUIDs to look at their form
 * and uniqueness.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/random.hpp"
#include "platform/text.hpp"

namespace {

TEST(HexLower, TwoDigitsPerByteInOrder) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(platform::hex_lower(bytes), "000fa0ff");
    EXPECT_EQ(platform::hex_lower({}), "");
}

TEST(Uuid, TextIsTheHyphenatedFormOfTheBytes) {
    platform::UuidBytes counting{};
    // A multiple of 17 repeats one hex digit: byte 6 is 102, or 66, and byte 8 is 136, or 88.
    for (int i = 0; i < 16; ++i) counting[i] = static_cast<unsigned char>(i * 17);
    EXPECT_EQ(platform::uuid_text(counting), "00112233-4455-6677-8899-aabbccddeeff");
    // The upper half of byte 6 becomes 4, so 66 turns into 46. The top two bits of byte 8 become
    // 10, so 88 stays, while ff below turns into bf.
    EXPECT_EQ(platform::uuid_text(platform::as_uuid_v4(counting)), "00112233-4455-4677-8899-aabbccddeeff");
    platform::UuidBytes ones;
    ones.fill(0xff);
    EXPECT_EQ(platform::uuid_text(platform::as_uuid_v4(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

// More UUIDs than one pool block holds, so the pool is refilled on the way.
TEST(Uuid, FreshOnesAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 600; ++i) {
        const std::string id = platform::new_uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 600u);
}

}  // namespace
