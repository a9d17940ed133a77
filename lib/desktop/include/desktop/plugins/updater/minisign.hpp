#pragma once
// minisign public keys and signatures (libsodium): both the legacy form ("Ed",
// Ed25519 over the file) and the prehashed form ("ED", Ed25519 over the file's
// BLAKE2b-512), each with the global signature over signature + trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/plugins/updater/result.hpp"

namespace desktop::plugins::updater {

struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
    bool prehashed = false;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// Strict standard base64 (with padding); nullopt on any other character.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

// The text of a public-key file (comment line + key line), or the key line alone.
Result<MinisignKey> parse_minisign_key(std::string_view file_text);
// The updater's setting: base64 of the public-key file's text.
Result<MinisignKey> parse_minisign_key_setting(std::string_view base64_text);

// The four-line text of a .minisig file.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// What can be checked before anything is downloaded: `signature_base64` (base64
// of the .minisig text) is present, decodes to a signature file, and names the
// trusted key's id.
Result<MinisignSignature> read_minisign_signature(const MinisignKey& key, std::string_view signature_base64);

// nullopt when `signature` verifies `file` against `key`. The prehashed form is
// hashed a chunk at a time; the legacy form reads the file whole.
std::optional<std::string> verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature,
                                                const std::filesystem::path& file);

// The same over bytes in memory.
std::optional<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                           std::string_view message);

}  // namespace desktop::plugins::updater
