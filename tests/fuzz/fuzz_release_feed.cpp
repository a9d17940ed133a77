// The release feed and its checks: versions are totally ordered (reflexive,
// antisymmetric, transitive on sampled triples, equal exactly when their
// fields are) and read back from their own text; the feed offers an update
// exactly when its version is newer and its download is https; a minisign
// signature made here verifies, and fails once the file or the trusted
// comment changes; base64 round-trips any bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>

#include <sodium.h>

#include "check.hpp"
#include "desktop/plugins/updater/feed.hpp"
#include "desktop/plugins/updater/minisign.hpp"
#include "desktop/plugins/updater/semver.hpp"

namespace up = desktop::plugins::updater;

namespace {

// Reduces a comparison result to -1, 0 or 1, since only its sign is meaningful: two results such
// as 5 and -1 still count as opposite once reduced.
int sign(int x) { return (x > 0) - (x < 0); }

// Covers the same four fields that text_of prints. Build metadata is not among them, in line with
// the comparison, which must ignore it.
bool same_fields(const up::Version& a, const up::Version& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release;
}

// Joins the pre-release parts with a dash before the first and dots between the rest: 1.2.3 with
// parts "rc" and "1" becomes "1.2.3-rc.1", and without parts no dash is written.
std::string text_of(const up::Version& v) {
    std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    for (std::size_t i = 0; i < v.pre_release.size(); ++i) text += (i == 0 ? "-" : ".") + v.pre_release[i];
    return text;
}

void check_order(const std::array<std::string, 3>& texts) {
    std::array<std::optional<up::Version>, 3> v;
    for (std::size_t i = 0; i < 3; ++i) {
        v[i] = up::parse_version(texts[i]);
        // Text that does not parse leaves its slot empty, and the loops below pass over empty
        // slots, so one bad text does not stop the other two from being checked.
        if (!v[i]) continue;
        FUZZ_CHECK(up::compare_versions(*v[i], *v[i]) == 0);
        const auto again = up::parse_version(text_of(*v[i]));
        FUZZ_CHECK(again && same_fields(*again, *v[i]));
        // A build suffix must be accepted after any version, with or without a pre-release part,
        // and must leave the order untouched.
        const auto with_build = up::parse_version(text_of(*v[i]) + "+build.7");
        FUZZ_CHECK(with_build && up::compare_versions(*with_build, *v[i]) == 0);
    }
    // Runs through all ordered index triples, repeats included, so each pair is compared in both
    // directions.
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            if (!v[i] || !v[j]) continue;
            const int ij = sign(up::compare_versions(*v[i], *v[j]));
            FUZZ_CHECK(ij == -sign(up::compare_versions(*v[j], *v[i])));
            // Ties the order to the fields: two versions may compare equal only if nothing in them
            // differs, so the comparison can't overlook a pre-release part.
            FUZZ_CHECK((ij == 0) == same_fields(*v[i], *v[j]));
            for (std::size_t k = 0; k < 3; ++k) {
                if (!v[k]) continue;
                const int jk = sign(up::compare_versions(*v[j], *v[k]));
                const int ik = sign(up::compare_versions(*v[i], *v[k]));
                if (ij <= 0 && jk <= 0) FUZZ_CHECK(ik <= 0);
                // Stricter than the line before: when the first step is a real increase, the whole
                // chain must be one, so a < b and b = c may not end in a = c.
                if (ij < 0 && jk <= 0) FUZZ_CHECK(ik < 0);
            }
        }
    }
}

void check_feed(std::string_view feed_text, const std::string& current, const std::string& platform) {
    const auto parsed = up::parse_release_feed(feed_text, platform);
    const auto* feed = (parsed.ok() ? &*parsed : nullptr);
    // A feed that does not parse is a valid outcome with nothing further to check.
    if (!feed) return;
    FUZZ_CHECK(feed->platform == platform);
    // Three outcomes are possible: an error, success without an update, and success with one. The
    // outer ok() and the inner has_value() keep them apart.
    const auto decision = up::select_update(*feed, current);
    const auto offered = up::parse_version(feed->version);
    const auto running = up::parse_version(current);
    if (const auto* update = (decision.ok() ? &*decision : nullptr)) {
        FUZZ_CHECK(offered && running);
        const bool newer = up::compare_versions(*offered, *running) > 0;
        // Equal and older versions must give an empty update, not an error: feed 1.2.3 against
        // running 1.2.3 offers nothing.
        FUZZ_CHECK(update->has_value() == newer);
        if (*update) {
            // Asserted only when an update is offered. The two checks after it make sure that the
            // version, address and signature handed on are those of the feed.
            FUZZ_CHECK(feed->artifact && up::is_https_url(feed->artifact->url));
            FUZZ_CHECK((*update)->version == feed->version && (*update)->artifact.url == feed->artifact->url);
            FUZZ_CHECK((*update)->artifact.signature == feed->artifact->signature);
        }
    } else {
        // Refused: something about the feed or the running version is unusable.
        FUZZ_CHECK(!offered || !running || !feed->artifact || !up::is_https_url(feed->artifact->url));
    }
}

// Produces keys and signatures in minisign's text form, so the reader and verifier can be tested
// on valid input and then on the same input with one thing altered.
struct Signer {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    std::string key_id = std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);

    Signer() {
        // sodium_init has to run before the other libsodium calls. It returns 1 when the library
        // is already initialised, so any result that is not negative is accepted.
        FUZZ_CHECK(sodium_init() >= 0);
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        // A fixed seed gives the same key pair in each run, so a failing input can be replayed.
        seed.fill(7);
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    }

    // Returns the 64 raw signature bytes in a string, which may contain zero bytes and is
    // therefore handled by size, not as a C string.
    std::string sign(std::string_view message) const {
        std::string signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), secret_key.data());
        return signature;
    }

    // Encodes twice: the inner line holds 2 + 8 + 32 = 42 bytes (algorithm, key id, public key) as
    // 56 characters, and the whole two-line text is then encoded again to make a single setting
    // value.
    std::string key_setting() const {
        const std::string key_line =
            up::encode_base64("Ed" + key_id + std::string(public_key.begin(), public_key.end()));
        return up::encode_base64("untrusted comment: minisign public key\n" + key_line + "\n");
    }

    // The text of a .minisig file for `file`.
    std::string minisig(std::string_view file, bool prehashed, const std::string& trusted_comment) const {
        std::string signed_bytes(file);
        // In prehashed mode the signature covers the 64-byte BLAKE2b digest in place of the file
        // itself. The "ED" or "Ed" tag written below tells the reader which of the two was signed.
        if (prehashed) {
            std::string digest(crypto_generichash_BYTES_MAX, '\0');
            crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                               reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
            signed_bytes = digest;
        }
        const std::string signature = sign(signed_bytes);
        // The second signature covers the first one followed by the trusted comment, which binds
        // the comment to this file; without it the comment could be changed unnoticed.
        const std::string global = sign(signature + trusted_comment);
        return "untrusted comment: signature\n" + up::encode_base64((prehashed ? "ED" : "Ed") + key_id + signature) +
               "\ntrusted comment: " + trusted_comment + "\n" + up::encode_base64(global) + "\n";
    }
};

void check_signature(FuzzedDataProvider& input) {
    static const Signer signer;
    const auto key = up::parse_minisign_key_setting(signer.key_setting());
    FUZZ_CHECK(key.ok());
    const auto& trusted = *key;

    const bool prehashed = input.ConsumeBool();
    std::string comment = input.ConsumeRandomLengthString(80);
    // The comment occupies one line of the signature text, so a line break inside it would end it
    // early and push the global signature out of place.
    std::erase_if(comment, [](char c) { return c == '\n' || c == '\r'; });  // one line, as signed
    const std::string file = input.ConsumeRandomLengthString(512);

    const auto parsed =
        up::read_minisign_signature(trusted, up::encode_base64(signer.minisig(file, prehashed, comment)));
    const auto* signature = (parsed.ok() ? &*parsed : nullptr);
    FUZZ_CHECK(signature && signature->prehashed == prehashed && signature->trusted_comment == comment);
    // verify_minisign returns something that tests true on failure, so the negation here means the
    // signature was accepted, and the plain checks below mean it was refused.
    FUZZ_CHECK(!up::verify_minisign(trusted, *signature, file));
    FUZZ_CHECK(up::verify_minisign(trusted, *signature, file + "x"));
    auto changed_comment = *signature;
    changed_comment.trusted_comment += "x";
    FUZZ_CHECK(up::verify_minisign(trusted, changed_comment, file));
    auto other_key = trusted;
    // Flips one bit of the id and leaves the public key bytes alone, so the refusal has to come
    // from comparing ids, not from the signature arithmetic.
    other_key.key_id[0] ^= 1;
    FUZZ_CHECK(up::verify_minisign(other_key, *signature, file));

    // Arbitrary signature text is read or refused, never trusted by mistake.
    const std::string text = input.ConsumeRandomLengthString(1024);
    const auto arbitrary = up::parse_minisign_signature(text);
    if (const auto* s = (arbitrary.ok() ? &*arbitrary : nullptr)) (void)up::verify_minisign(trusted, *s, file);
}

void check_base64(std::string_view text) {
    // Unused low bits of the last group are not checked, so only the bytes
    // read back, not the text.
    if (const auto decoded = up::decode_base64(text)) {
        // Three bytes for each four characters, less one for each trailing "=": "TQ==" gives 3 - 2
        // = 1. For empty text find_last_not_of returns npos, and the unsigned arithmetic wraps
        // round to 0, as needed.
        FUZZ_CHECK(decoded->size() == text.size() / 4 * 3 - (text.size() - text.find_last_not_of('=') - 1));
        // Compares bytes because different texts can decode alike: "TR==" and "TQ==" differ only
        // in unused bits, and both stand for "M".
        FUZZ_CHECK(up::decode_base64(up::encode_base64(*decoded)) == decoded);
    }
    // Here the text serves as raw bytes to encode, so this part runs for each input, including
    // those that are not valid base64.
    const auto again = up::decode_base64(up::encode_base64(text));
    FUZZ_CHECK(again && *again == text);
}

}  // namespace

// The first version text is used three times: in the ordering check, as base64 text and as the
// running version for the feed. The feed comes last because it takes all bytes that are left, and
// a later draw would get none.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::array<std::string, 3> versions;
    for (auto& v : versions) v = input.ConsumeRandomLengthString(40);
    check_order(versions);
    check_base64(versions[0]);
    const std::string platform = input.ConsumeBool() ? "linux-x86_64" : input.ConsumeRandomLengthString(16);
    check_signature(input);
    check_feed(input.ConsumeRemainingBytesAsString(), versions[0], platform);
    return 0;
}
