/*
 * Builds throw-away minisign key pairs and signatures with libsodium so that the tests need no
 * stored keys. make_key_pair() initialises the library and fills a KeyPair; sign() then uses that
 * pair's secret key and key id to write a four-line signature text. Call make_key_pair() first,
 * because sign() does not initialise libsodium itself.
 */
#include "minisign_signer.hpp"

#include <sodium.h>

#include "desktop/plugins/updater/minisign.hpp"

namespace test_minisign {

std::string base64(const std::string& bytes) { return desktop::plugins::updater::encode_base64(bytes); }

namespace {
std::string raw(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
}  // namespace

KeyPair make_key_pair() {
    if (sodium_init() < 0) abort();
    KeyPair k;
    crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
    randombytes_buf(k.key_id.data(), k.key_id.size());
    // The key line packs 2 algorithm bytes, 8 id bytes and 32 key bytes: 42 bytes, which base64
    // turns into 56 characters without padding.
    const std::string line = base64("Ed" + raw(k.key_id.data(), 8) + raw(k.public_key.data(), 32));
    k.public_file = "untrusted comment: minisign public key test\n" + line + "\n";
    k.pubkey_setting = base64(k.public_file);
    return k;
}

std::string sign(const KeyPair& key, const std::string& message, const SignOptions& options) {
    std::array<unsigned char, 64> sig{};
    if (options.prehashed) {
        // The prehashed form signs a 64-byte BLAKE2b digest of the message instead of the message
        // itself.
        std::array<unsigned char, 64> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                           message.size(), nullptr, 0);
        crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), key.secret_key.data());
    } else {
        crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), key.secret_key.data());
    }
    std::array<unsigned char, 64> global{};
    // The second signature covers the first one plus the trusted comment, so editing the comment
    // alone breaks it.
    const std::string global_message = raw(sig.data(), 64) + options.trusted_comment;
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), key.secret_key.data());
    const std::string alg = options.prehashed ? "ED" : "Ed";
    return "untrusted comment: signature from test key\n" +
           base64(alg + raw(key.key_id.data(), 8) + raw(sig.data(), 64)) + "\n" +
           "trusted comment: " + options.trusted_comment + "\n" + base64(raw(global.data(), 64)) + "\n";
}

}  // namespace test_minisign
