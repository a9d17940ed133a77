#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sign_in/verifier.hpp"

namespace {

using sign_in::challenge_for;
using sign_in::make_verifier;
using sign_in::uuid_v4_hex;

bool is_lower_hex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(UuidV4Hex, SetsVersionAndVariantAndKeepsTheRest) {
    std::array<std::uint8_t, 16> zeros{};
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xff);
    std::array<std::uint8_t, 16> counting;
    for (int i = 0; i < 16; ++i) counting[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(uuid_v4_hex(zeros), "00000000000040008000000000000000");
    EXPECT_EQ(uuid_v4_hex(ones), "ffffffffffff4fffbfffffffffffffff");
    EXPECT_EQ(uuid_v4_hex(counting), "00112233445546778899aabbccddeeff");
}

TEST(MakeVerifier, IsTwoFreshVersion4UuidsAsHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto verifier = make_verifier();
        ASSERT_TRUE(verifier);
        ASSERT_EQ(verifier->size(), 64u);
        EXPECT_TRUE(is_lower_hex(*verifier)) << *verifier;
        for (std::size_t half : {0u, 32u}) {
            EXPECT_EQ((*verifier)[half + 12], '4') << *verifier;
            EXPECT_NE(std::string("89ab").find((*verifier)[half + 16]), std::string::npos) << *verifier;
        }
        EXPECT_TRUE(seen.insert(*verifier).second) << "repeated verifier";
    }
}

TEST(ChallengeFor, IsLowerHexSha256OfTheCharacters) {
    EXPECT_EQ(challenge_for(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(challenge_for("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
