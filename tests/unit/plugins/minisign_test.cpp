/*
 * Checks the updater's minisign code: reading the key setting and the signature text, verifying a
 * file against them, and the base64 coding beneath both. Most tests make throw-away keys, sign a
 * message with the test-side signer and pass the result to the updater's functions. Verification
 * takes two steps, first the signature text against the key, then the file's bytes. Errors come
 * back as texts and an empty optional means verified, so a set value is the failure. The last
 * tests use a configured key file and the minisign tool itself.
 */
#include <filesystem>
#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/plugins/updater/minisign.hpp"
#include "minisign_signer.hpp"

namespace up = desktop::plugins::updater;
namespace fs = std::filesystem;

namespace {

// Takes the key through its setting text, so the tests that use this also depend on the parser
// accepting that form.
up::MinisignKey key_of(const test_minisign::KeyPair& k) {
    auto parsed = up::parse_minisign_key_setting(k.pubkey_setting);
    EXPECT_TRUE(parsed.ok());
    return *parsed;
}

// Replaces line `index` (0-based) of a .minisig text.
std::string with_line(const std::string& text, int index, const std::string& line) {
    // Lines are collected only at a newline, so an unterminated last line would be dropped. The
    // text passed in must end with one.
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // An index beyond the last line throws here instead of returning the text unchanged.
    lines.at(static_cast<std::size_t>(index)) = line;
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

// What the updater does: the pre-download check, then the file.
std::optional<std::string> verify_file(const up::MinisignKey& key, const std::string& signature_b64,
                                       const fs::path& file) {
    const auto signature = up::read_minisign_signature(key, signature_b64);
    // Stopping here keeps the text error apart from a file error: the file is not opened for a
    // signature that cannot be used.
    if (!signature) return signature.error();
    return up::verify_minisign_file(key, *signature, file);
}

}  // namespace

// Each case writes its own bytes to the file and runs the full two-step check. The refused cases
// each spoil one thing, so an acceptance points at the check that failed to notice it.
TEST(Minisign, VerificationTable) {
    const auto signer = test_minisign::make_key_pair();
    const auto other = test_minisign::make_key_pair();
    const auto key = key_of(signer);
    // The length is given because the text holds a NUL, which would otherwise end the string after
    // 18 of its 27 bytes.
    const std::string file = std::string("the new executable\0\1\2 bytes", 27);
    const std::string legacy = test_minisign::sign(signer, file);
    const std::string prehashed = test_minisign::sign(signer, file, {.prehashed = true});

    // Same key bytes under another key id: the id must match.
    auto renamed = signer;
    // The key pair itself stays the same, so the signature over the file is sound and only the id
    // can cause the refusal.
    renamed.key_id[0] ^= 0xFF;
    const std::string wrong_id = test_minisign::sign(renamed, file);
    // A valid signature whose trusted comment was edited afterwards.
    const std::string tampered_comment = with_line(legacy, 2, "trusted comment: timestamp:1\tfile:evil");
    // The second line holds the base64 signature. It is cut out without its newline, because
    // with_line adds one again after the appended blanks.
    const auto second_line_start = legacy.find('\n') + 1;
    const std::string padded_signature_line = with_line(
        legacy, 1, legacy.substr(second_line_start, legacy.find('\n', second_line_start) - second_line_start) + " \t");

    struct Case {
        const char* name;
        std::string signature_b64;
        std::string file;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"legacy good", test_minisign::base64(legacy), file, true},
        {"prehashed good", test_minisign::base64(prehashed), file, true},
        // The trusted comment is signed as written, trailing blanks included.
        {"trusted comment ending in blanks",
         test_minisign::base64(test_minisign::sign(signer, file, {.trusted_comment = "file:update \t"})), file, true},
        {"empty trusted comment", test_minisign::base64(test_minisign::sign(signer, file, {.trusted_comment = ""})),
         file, true},
        {"blanks after a base64 line", test_minisign::base64(padded_signature_line), file, true},
        {"legacy over other bytes", test_minisign::base64(legacy), file + "!", false},
        {"prehashed over other bytes", test_minisign::base64(prehashed), "x" + file, false},
        {"signed by another key", test_minisign::base64(test_minisign::sign(other, file)), file, false},
        {"wrong key id", test_minisign::base64(wrong_id), file, false},
        {"tampered trusted comment", test_minisign::base64(tampered_comment), file, false},
        {"missing signature", "", file, false},
        {"not base64", "!!!!", file, false},
        {"not a signature file", test_minisign::base64("hello\n"), file, false},
        {"raw text instead of base64", legacy, file, false},
    };
    // The process id keeps test runs that happen at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("kt-minisign-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const auto& c : cases) {
        const fs::path path = dir / "update";
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before it is verified. Each case overwrites the one before.
        std::ofstream(path, std::ios::binary) << c.file;
        const auto err = verify_file(key, c.signature_b64, path);
        EXPECT_EQ(!err.has_value(), c.ok) << c.name << ": " << err.value_or("verified");
    }
    fs::remove_all(dir);
}

// Each fault has its own message, and each is made from the same good signature by one change:
// another message, another id, or a longer trusted comment.
TEST(Minisign, ErrorsNameTheFault) {
    const auto signer = test_minisign::make_key_pair();
    const auto key = key_of(signer);
    const auto sig = *up::parse_minisign_signature(test_minisign::sign(signer, "a"));
    EXPECT_EQ(up::verify_minisign(key, sig, "b"), "The update's signature does not match the download.");
    auto other_id = sig;
    // Changes the last byte of the id, while the table above changes the first, so a comparison of
    // only part of the id would show.
    other_id.key_id[7] ^= 1;
    EXPECT_EQ(up::verify_minisign(key, other_id, "a"), "The update was signed with another key.");
    auto edited = sig;
    // The signature over the file still holds for "a", so this error can come only from the
    // separate check of the comment.
    edited.trusted_comment += "x";
    EXPECT_EQ(up::verify_minisign(key, edited, "a"), "The update's signature comment does not match.");
}

// Everything the signature text alone can tell is told before a download starts.
TEST(Minisign, SignatureTextIsCheckedOnItsOwn) {
    const auto signer = test_minisign::make_key_pair();
    const auto key = key_of(signer);
    const std::string good = test_minisign::base64(test_minisign::sign(signer, "file"));
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "The update is not signed."},
        {"!!!!", "The update's signature could not be read."},
        {test_minisign::base64("untrusted comment: x\n"), "The update's signature could not be read."},
        {test_minisign::base64(test_minisign::sign(test_minisign::make_key_pair(), "file")),
         "The update was signed with another key."},
    };
    // An empty text is reported as unsigned and not as unreadable, so the two cases need different
    // messages.
    for (const auto& [text, error] : refused) {
        const auto r = up::read_minisign_signature(key, text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
    EXPECT_TRUE(up::read_minisign_signature(key, good).ok());
}

// The prehashed form is hashed in pieces: a file spanning several pieces, with
// a change in its last one, and a large file under a memory limit far below
// its size (in a child process, so the limit stays there).
TEST(Minisign, PrehashedFilesAreHashedInPieces) {
    const auto signer = test_minisign::make_key_pair();
    const auto key = key_of(signer);
    const fs::path dir = fs::temp_directory_path() / ("kt-minisign-big-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // That is 196625 bytes: three full blocks of 65536 and 17 bytes more, so the end of the file
    // falls in a short piece.
    std::string file(3 * 65536 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not divide 65536, so the blocks differ and
    // one read twice or in the wrong order changes the hash.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 131 % 251);
    const std::string sig = test_minisign::base64(test_minisign::sign(signer, file, {.prehashed = true}));
    std::ofstream(dir / "update", std::ios::binary) << file;
    EXPECT_EQ(verify_file(key, sig, dir / "update"), std::nullopt);
    // Offset 196622 lies past 3 * 65536 = 196608, so the change is in the last 17 bytes and a hash
    // that leaves out the short piece would miss it.
    file[file.size() - 3] ^= 1;
    std::ofstream(dir / "changed", std::ios::binary) << file;
    EXPECT_EQ(verify_file(key, sig, dir / "changed"), "The update's signature does not match the download.");

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // 256 MiB, four times the limit set in the child below.
    constexpr std::size_t kLarge = 256u << 20;
    std::string large_sig;
    {
        // The inner block frees this buffer before the fork, so that the child does not start with
        // 256 MiB already in use.
        const std::string zeros(kLarge, '\0');
        large_sig = test_minisign::base64(test_minisign::sign(signer, zeros, {.prehashed = true}));
    }
    const fs::path large = dir / "large";
    // Creates the empty file first, because resize_file works only on a file that exists.
    std::ofstream(large, std::ios::binary).close();
    fs::resize_file(large, kLarge);  // sparse: reads as zeros
    // Parsed in the parent, so the child has only the file check left to do under its limit.
    const auto signature = *up::read_minisign_signature(key, large_sig);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Soft and hard limit are both 64 MiB. Loading the whole file would need 256 MiB and fail,
        // so success means that it was read piece by piece.
        const rlimit limit{64u << 20, 64u << 20};
        setrlimit(RLIMIT_DATA, &limit);
        try {
            // The exit code carries the result to the parent: 0 for verified, 2 for an error text,
            // 3 for an exception such as a failed allocation. _exit leaves without running the
            // parent's exit handlers or flushing its copied buffers.
            _exit(up::verify_minisign_file(key, signature, large) ? 2 : 0);
        } catch (...) {
            _exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal fails the first half, so a crash does not pass for a success.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif
    fs::remove_all(dir);
}

// The length check works out as 56 bytes of comment line, 56 of key and a final newline: 113
// bytes, which base64 turns into 38 groups of four, or 152 characters.
TEST(Minisign, PublicKeySetting) {
    const auto k = test_minisign::make_key_pair();
    const auto parsed = up::parse_minisign_key_setting(k.pubkey_setting);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->key_id, k.key_id);
    EXPECT_EQ(parsed->public_key, k.public_key);
    // A setting of the documented shape is 152 characters long.
    EXPECT_EQ(
        up::encode_base64("untrusted comment: minisign public key 0123456789ABCDEF\n" + std::string(56, 'A') + "\n")
            .size(),
        152u);
    // The refused settings are an empty one, one that is not base64, one whose lines are not those
    // of a key file, and one whose key line decodes to just three bytes.
    for (const std::string& bad :
         {std::string(""), std::string("not base64"), test_minisign::base64("one\ntwo\nthree\n"),
          test_minisign::base64("untrusted comment: x\nAAAA\n")}) {
        EXPECT_FALSE(up::parse_minisign_key_setting(bad).ok()) << bad;
    }
}

TEST(Base64, RoundTripAndStrictness) {
    // Lengths 0 to 6 go through each padding form: "f" needs two signs, "fo" one and "foo" none.
    for (const std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        EXPECT_EQ(up::decode_base64(up::encode_base64(s)), s);
    }
    EXPECT_EQ(up::encode_base64("foobar"), "Zm9vYmFy");
    // Refused in turn: an incomplete group, padding inside a group, a trailing newline, a single
    // digit that holds only 6 bits, and text going on after padding.
    for (const char* bad : {"Zm9", "Zm=v", "Zm9v\n", "Z===", "Zg==Zg=="}) EXPECT_FALSE(up::decode_base64(bad)) << bad;
}

// The key file a deployment configures, as minisign writes it: its id (shown by
// minisign as a little-endian number) must come out of the key line.
TEST(Minisign, ReadsTheConfiguredKeyFile) {
    // The path is a macro set by the build. The file holds plain text while the setting is the
    // base64 of that text, so it is encoded before parsing.
    std::ifstream in(KT_UPDATER_PUBKEY_FILE);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    const auto parsed = up::parse_minisign_key_setting(up::encode_base64(text));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // Skips the 11 characters of "public key " and takes the 16 hex digits of the 8-byte id.
    const auto comment_id = text.substr(text.find("public key ") + 11, 16);
    char shown[17];
    const auto& id = parsed->key_id;
    // Runs from the last byte to the first because the id is stored little-endian. Each call
    // writes two digits and a NUL that the next call overwrites; the last NUL lands in shown[16],
    // hence the 17 characters.
    for (int i = 0; i < 8; ++i) std::snprintf(shown + 2 * i, 3, "%02X", id[7 - i]);
    EXPECT_EQ(std::string(shown), comment_id);
}

// Files signed by the minisign tool itself, as a release is signed: its default
// (prehashed) and legacy forms both verify; another file does not.
TEST(Minisign, AcceptsSignaturesOfTheMinisignTool) {
    if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    const fs::path dir = fs::temp_directory_path() / ("kt-minisign-cli-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string();
    // -W makes a key without a password, so neither this call nor the signing below stops at a
    // prompt.
    ASSERT_EQ(std::system(("minisign -G -W -p " + d + "/k.pub -s " + d + "/k.key >/dev/null 2>&1").c_str()), 0);
    std::ofstream(dir / "update", std::ios::binary) << std::string(300000, 'u');
    std::ifstream pub(dir / "k.pub");
    const std::string pub_text((std::istreambuf_iterator<char>(pub)), std::istreambuf_iterator<char>());
    const auto key = *up::parse_minisign_key_setting(up::encode_base64(pub_text));
    // The empty mode is the tool's default, prehashed; -l asks for the legacy form. The second
    // round replaces the signature of the first.
    for (const std::string& mode : {std::string(), std::string("-l")}) {
        ASSERT_EQ(std::system(("minisign -S " + mode + " -s " + d + "/k.key -m " + d + "/update -x " + d +
                               "/update.minisig >/dev/null 2>&1")
                                  .c_str()),
                  0);
        std::ifstream sig(dir / "update.minisig");
        const std::string sig_text((std::istreambuf_iterator<char>(sig)), std::istreambuf_iterator<char>());
        const auto parsed = *up::parse_minisign_signature(sig_text);
        EXPECT_EQ(parsed.prehashed, mode.empty());
        EXPECT_EQ(verify_file(key, up::encode_base64(sig_text), dir / "update"), std::nullopt) << mode;
        std::ofstream(dir / "other", std::ios::binary) << std::string(300000, 'v');
        // A set optional is an error text, so true means that the other file was refused.
        EXPECT_TRUE(verify_file(key, up::encode_base64(sig_text), dir / "other")) << mode;
    }
    fs::remove_all(dir);
}
