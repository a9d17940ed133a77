/*
 * Pins the pipe name derived from a token to a fixed prefix plus a SHA-256 digest, and checks that
 * the hash takes the token byte for byte.
 */
#include "mcp_pipe/pipe_name.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PipeNameForToken, PrefixThenSha256OfTheTokenBytesInLowercaseHex) {
    struct Case {
        std::string token, digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        const std::string name = mcp_pipe::pipe_name_for_token(c.token);
        EXPECT_EQ(name, std::string(R"(\\.\pipe\kinetrope-mcp-)") + c.digest);
        // The prefix has 23 characters and the digest 64, hence 87.
        EXPECT_EQ(name.size(), 87u);
    }
}

TEST(PipeNameForToken, StableAndCoversTheExactCharacters) {
    const std::string token = "3f1b6c1e-8a55-4a57-9d5c-1f0e2a7b9c10";
    EXPECT_EQ(mcp_pipe::pipe_name_for_token(token), mcp_pipe::pipe_name_for_token(token));
    // No terminator, no line break, no normalisation of letter case.
    EXPECT_NE(mcp_pipe::pipe_name_for_token(token), mcp_pipe::pipe_name_for_token(token + "\n"));
    // c_str() is readable through its terminator, so size() + 1 yields a string with a trailing
    // NUL, which must change the name.
    EXPECT_NE(mcp_pipe::pipe_name_for_token(token),
              mcp_pipe::pipe_name_for_token(std::string(token.c_str(), token.size() + 1)));
    EXPECT_NE(mcp_pipe::pipe_name_for_token("ABC"), mcp_pipe::pipe_name_for_token("abc"));
}

}  // namespace
