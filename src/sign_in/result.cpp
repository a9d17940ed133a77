#include "sign_in/result.hpp"

#include <nlohmann/json.hpp>

namespace sign_in {

Result<std::string> encode_sign_in_result(const SignInResult& result) {
    try {
        // Each string through the writer, the frame by hand: the key order is fixed.
        return "{\"code\":" + nlohmann::json(result.code).dump() +
               ",\"verifier\":" + nlohmann::json(result.verifier).dump() + "}";
    } catch (const nlohmann::json::exception& e) {
        return SignInError{e.what()};
    }
}

}  // namespace sign_in
