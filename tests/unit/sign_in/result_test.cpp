#include <gtest/gtest.h>

#include "sign_in/result.hpp"

namespace {

TEST(EncodeSignInResult, IsCompactWithCodeFirstAndEscapes) {
    struct Case {
        sign_in::SignInResult result;
        const char* json;
    } cases[] = {
        {{"abc", "0f"}, R"({"code":"abc","verifier":"0f"})"},
        {{"a\"b\\c\n", "v"}, R"({"code":"a\"b\\c\n","verifier":"v"})"},
        {{"\xE2\x82\xAC", "v"}, "{\"code\":\"\xE2\x82\xAC\",\"verifier\":\"v\"}"},
    };
    for (const auto& c : cases) {
        const auto encoded = sign_in::encode_sign_in_result(c.result);
        ASSERT_TRUE(encoded.ok()) << encoded.error().text;
        EXPECT_EQ(*encoded, c.json);
    }
}

TEST(EncodeSignInResult, ReportsTheWritersErrorForInvalidText) {
    const auto encoded = sign_in::encode_sign_in_result({"\xFF", "v"});
    EXPECT_FALSE(encoded.ok());
    EXPECT_FALSE(encoded.error().text.empty());
}

}  // namespace
