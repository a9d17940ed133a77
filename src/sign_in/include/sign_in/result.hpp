#pragma once
// The answer of a successful sign-in, and how a sign-in fails.
#include <string>

#include "runtime/result.hpp"

namespace sign_in {

// Why the sign-in did not succeed: the sentence the page is answered with.
struct SignInError {
    std::string text;
};

template <class T>
using Result = rt::Result<T, SignInError>;

struct SignInResult {
    std::string code;
    std::string verifier;
};

// One compact object with "code" then "verifier", or the JSON writer's error.
Result<std::string> encode_sign_in_result(const SignInResult& result);

}  // namespace sign_in
