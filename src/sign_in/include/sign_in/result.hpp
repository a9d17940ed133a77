#pragma once
// The answer of a successful sign-in.
#include <optional>
#include <string>

namespace sign_in {

struct SignInResult {
    std::string code;
    std::string verifier;
};

// Either the JSON text or the JSON writer's error text.
struct EncodedSignInResult {
    std::optional<std::string> json;
    std::string error;
};

// One compact object with "code" then "verifier".
EncodedSignInResult encode_sign_in_result(const SignInResult& result);

}  // namespace sign_in
