#include "sign_in/result.hpp"

#include <nlohmann/json.hpp>

namespace sign_in {

EncodedSignInResult encode_sign_in_result(const SignInResult& result) {
    EncodedSignInResult out;
    try {
        // Each string through the writer, the frame by hand: the key order is fixed.
        out.json = "{\"code\":" + nlohmann::json(result.code).dump() + ",\"verifier\":" +
                   nlohmann::json(result.verifier).dump() + "}";
    } catch (const nlohmann::json::exception& e) {
        out.error = e.what();
    }
    return out;
}

}  // namespace sign_in
