#pragma once
// Test-side minisign: throw-away key pairs and signatures in the file formats
// the updater reads.
#include <array>
#include <string>

namespace test_minisign {

struct KeyPair {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
    std::array<unsigned char, 64> secret_key{};
    std::string public_file;     // "untrusted comment: ...\n<key line>\n"
    std::string pubkey_setting;  // base64 of public_file
};

KeyPair make_key_pair();

struct SignOptions {
    bool prehashed = false;
    std::string trusted_comment = "timestamp:1700000000\tfile:update";
};

// The .minisig text.
std::string sign(const KeyPair& key, const std::string& message, const SignOptions& options = {});
std::string base64(const std::string& bytes);

}  // namespace test_minisign
