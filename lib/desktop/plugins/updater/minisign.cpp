/*
 * Reads minisign public keys and signatures and checks a download against them with libsodium. The
 * settings and the feed carry whole minisign files in Base64, so decoding happens twice: once for
 * the file text, once for the key or signature line in it. A caller parses the key, then the
 * signature, and then runs verify_minisign or verify_minisign_file. Both end in
 * verify_signed_bytes, where two signatures must hold: one over the data, one over the first
 * signature and the trusted comment.
 */
#include "desktop/plugins/updater/minisign.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include <sodium.h>

namespace desktop::plugins::updater {

namespace {

// A character's position is its 6-bit value, used for decoding and encoding: 'A' is 0, 'a' is 26,
// '/' is 63.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// sodium_init runs once, on the first call. It returns 1 if the library was already initialised,
// hence the test for >= 0.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view without_trailing_blanks(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

// The non-blank lines, each without its line break. Trailing blanks stay: they
// belong to a trusted comment, which is signed as written.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into text, so the caller must keep that string alive while using them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // Without a further line break nl is npos and substr takes the whole rest, so an
        // unterminated last line counts too.
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!without_trailing_blanks(line).empty()) lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// substr stops at the end of s, so a line shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

const std::string kBadSignature = "The update's signature could not be read.";

}  // namespace

// Strict decoder: a length that is no multiple of 4, a blank, a line break or a misplaced '='
// gives nullopt, while empty text gives an empty string. Four 6-bit values fill a 24-bit group of
// three bytes: "TWFu" becomes "Man", "TQ==" just "M".
std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t acc = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            std::uint32_t v = 0;
            if (c == '=') {
                // Padding may stand only in the last group and there only in third or fourth
                // place, since even one byte needs two characters.
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                ++pad;
            } else {
                // After padding no other character may follow: "TQ=x" is refused.
                if (pad) return std::nullopt;
                const auto pos = kAlphabet.find(c);
                if (pos == std::string_view::npos) return std::nullopt;
                v = static_cast<std::uint32_t>(pos);
            }
            acc = (acc << 6) | v;
        }
        out.push_back(static_cast<char>((acc >> 16) & 0xFF));
        // Each '=' takes one byte off the end of the group: one leaves two bytes, two leave one.
        if (pad < 2) out.push_back(static_cast<char>((acc >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(acc & 0xFF));
    }
    return out;
}

// Inverse of decode_base64. Bytes lacking in the last group count as zero bits and their
// characters become '=', so "M" gives "TQ==".
std::string encode_base64(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t acc = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) acc |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) acc |= static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(acc >> 18) & 63]);
        out.push_back(kAlphabet[(acc >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(acc >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kAlphabet[acc & 63] : '=');
    }
    return out;
}

// Accepts the bare key line or the two-line key file with its comment.
Result<MinisignKey> parse_minisign_key(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    std::string_view key_line;
    if (lines.size() == 1) {
        key_line = without_trailing_blanks(lines[0]);
    } else if (lines.size() == 2 && starts_with(lines[0], "untrusted comment:")) {
        key_line = without_trailing_blanks(lines[1]);
    } else {
        return std::string("The updater's public key could not be read.");
    }
    const auto raw = decode_base64(key_line);
    // The 42 bytes are the mark "Ed", 8 bytes of key id and 32 bytes of public key. The exact size
    // keeps the two copies below inside the buffer.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
        return std::string("The updater's public key could not be read.");
    }
    MinisignKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.public_key.data(), raw->data() + 10, 32);
    return key;
}

Result<MinisignKey> parse_minisign_key_setting(std::string_view base64_text) {
    const auto text = decode_base64(base64_text);
    if (!text) return std::string("The updater's public key could not be read.");
    return parse_minisign_key(*text);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    // The order is fixed: untrusted comment, signature, trusted comment, global signature. The
    // second prefix includes the blank after the colon, because the signed text starts behind it.
    if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") ||
        !starts_with(lines[2], "trusted comment: ")) {
        return kBadSignature;
    }
    const auto sig = decode_base64(without_trailing_blanks(lines[1]));
    const auto global = decode_base64(without_trailing_blanks(lines[3]));
    // 74 bytes are a 2-byte mark, 8 bytes of key id and the 64-byte signature; the global
    // signature comes without mark or id.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return kBadSignature;
    MinisignSignature s;
    const std::string_view alg = std::string_view(*sig).substr(0, 2);
    // The case of the mark picks the form: "ED" signs a hash of the file, "Ed" the file itself.
    if (alg == "ED") {
        s.prehashed = true;
    } else if (alg != "Ed") {
        return kBadSignature;
    }
    std::memcpy(s.key_id.data(), sig->data() + 2, 8);
    std::memcpy(s.signature.data(), sig->data() + 10, 64);
    s.trusted_comment = std::string(lines[2].substr(std::strlen("trusted comment: ")));
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

namespace {

// Ed25519 over `signed_bytes` (the file, or its BLAKE2b-512 for the prehashed
// form), then the global signature over signature + trusted comment.
std::optional<std::string> verify_signed_bytes(const MinisignKey& key, const MinisignSignature& signature,
                                               const unsigned char* signed_bytes, std::size_t signed_size) {
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, signed_size, key.public_key.data()) !=
        0) {
        return std::string("The update's signature does not match the download.");
    }
    // The comment is signed directly behind the raw 64 signature bytes, which ties it to this one
    // signature; a comment taken from another release fails here.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.public_key.data()) != 0) {
        return std::string("The update's signature comment does not match.");
    }
    return std::nullopt;
}

// 64 KiB at a time keeps memory use the same however large the download is.
constexpr std::size_t kHashChunkBytes = 1u << 16;

using Digest = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

const std::string kUnreadableDownload = "The downloaded update could not be read.";

// BLAKE2b-512 of a file, read a chunk at a time.
Result<Digest> hash_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return kUnreadableDownload;
    crypto_generichash_state state;
    // No key and the full 64-byte output, as in the one-shot hash of verify_minisign, so both give
    // the same digest for the same bytes.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(kHashChunkBytes);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // The last read usually comes up short and sets failbit, yet its bytes count; gcount, not
        // the stream state, decides what is hashed.
        const auto got = in.gcount();
        if (got > 0)
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                      static_cast<unsigned long long>(got));
    }
    // Reaching the end sets only eofbit and failbit. badbit means a read error, after which the
    // hash would cover just part of the file.
    if (in.bad()) return kUnreadableDownload;
    Digest digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

}  // namespace

// Needs neither the download nor libsodium, since it only decodes and compares key ids. Success
// says nothing yet about the content.
Result<MinisignSignature> read_minisign_signature(const MinisignKey& key, std::string_view signature_base64) {
    if (signature_base64.empty()) return std::string("The update is not signed.");
    const auto text = decode_base64(signature_base64);
    if (!text) return kBadSignature;
    auto parsed = parse_minisign_signature(*text);
    if (parsed && parsed->key_id != key.key_id) {
        return std::string("The update was signed with another key.");
    }
    return parsed;
}

// Checks a message held in memory; nullopt means it verified, a string is the reason for the user.
std::optional<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                           std::string_view message) {
    if (!sodium_ready()) return std::string("The update's signature could not be checked.");
    if (signature.key_id != key.key_id) return std::string("The update was signed with another key.");
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    if (!signature.prehashed) return verify_signed_bytes(key, signature, bytes, message.size());
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, message.size(), nullptr, 0);
    return verify_signed_bytes(key, signature, digest.data(), digest.size());
}

// Counterpart of verify_minisign for a file, with the same order of checks and the same meaning of
// nullopt. Only the prehashed form avoids loading the whole file into memory.
std::optional<std::string> verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature,
                                                const std::filesystem::path& file) {
    if (!sodium_ready()) return std::string("The update's signature could not be checked.");
    if (signature.key_id != key.key_id) return std::string("The update was signed with another key.");
    if (signature.prehashed) {
        const auto digest = hash_file(file);
        if (!digest) return digest.error();
        const Digest& d = *digest;
        return verify_signed_bytes(key, signature, d.data(), d.size());
    }
    // The legacy form signs the file itself, which Ed25519 needs whole.
    std::ifstream in(file, std::ios::binary);
    if (!in) return kUnreadableDownload;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return kUnreadableDownload;
    return verify_signed_bytes(key, signature, reinterpret_cast<const unsigned char*>(content.data()), content.size());
}

}  // namespace desktop::plugins::updater
