/*
 * Exercises the token file and the marker file on a real file system. Loading a token either reads
 * an existing file, which is then trimmed, checked and left untouched, or creates a missing one
 * with a fresh token. The tables cover accepted and refused contents and things at the path that
 * are not plain files. Further tests cover file modes, a write that fails half way and a second
 * creation of the same file. The marker tests write, find and remove the file whose mere existence
 * means that MCP is off.
 */
#include "mcp/token_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <regex>

#include "platform/private_file.hpp"

namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    // The name is filled in by mkdtemp inside the buffer itself, so the template has to be a
    // writable string.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kt-token-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Replaces earlier content. The stream closes on return, so the bytes are in the file before the
// code under test opens it.
void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The mask drops the file type bits, which lets the result be compared directly with values such
// as 0600.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

struct TokenCase {
    const char* name;
    std::string content;
    std::optional<std::string> token;  // nullopt: refused with `error`
    // Read only when token is nullopt; the accepted rows leave it empty.
    std::string error;
};

class TokenContent : public ::testing::TestWithParam<TokenCase> {};

// Each row writes its bytes, loads them once and compares either the token or the exact error
// text.
TEST_P(TokenContent, LoadsTrimmedTextOrRefuses) {
    TempDir dir;
    const fs::path file = dir.path() / "mcp-token";
    write_file(file, GetParam().content);

    auto result = mcp::load_or_create_mcp_token(file);
    if (GetParam().token) {
        ASSERT_TRUE(result.ok()) << result.error().text;
        EXPECT_EQ(result.value(), *GetParam().token);
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text, GetParam().error);
    }
    // An existing file is never rewritten, whatever it holds.
    EXPECT_EQ(read_file(file), GetParam().content);
}

const std::string kInvalid{mcp::kInvalidTokenText};
const std::string kNotUtf8{mcp::kInvalidUtf8Text};

// Four spellings are accepted: hyphenated, 32 plain digits, braced, and the urn prefix before the
// hyphenated form. Case and wrapping come back as written. A byte order mark is not white space,
// so trimming leaves it there and the text is refused. In hyphen_misplaced the groups have 9, 3,
// 4, 4 and 12 digits: the total length of 36 is right, so only a check of the hyphen positions
// catches it.
INSTANTIATE_TEST_SUITE_P(
    Forms, TokenContent,
    ::testing::Values(
        TokenCase{"hyphenated", "0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e", ""},
        TokenCase{"upper_with_newline", "0F8FAD5B-D9CB-469F-A165-70867728950E\n",
                  "0F8FAD5B-D9CB-469F-A165-70867728950E", ""},
        TokenCase{"braced_crlf", "{0f8fad5b-d9cb-469f-a165-70867728950e}\r\n", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                  ""},
        TokenCase{"simple_32", "0f8fad5bd9cb469fa16570867728950e", "0f8fad5bd9cb469fa16570867728950e", ""},
        TokenCase{"urn_any_case", "UrN:UuId:0f8fad5b-d9cb-469f-a165-70867728950e",
                  "UrN:UuId:0f8fad5b-d9cb-469f-a165-70867728950e", ""},
        // U+00A0, U+2003 and U+3000 are Unicode white space too.
        TokenCase{"unicode_spaces", "\xC2\xA0\xE2\x80\x83 0f8fad5b-d9cb-469f-a165-70867728950e\t\xE3\x80\x80",
                  "0f8fad5b-d9cb-469f-a165-70867728950e", ""},
        TokenCase{"empty", "", std::nullopt, kInvalid}, TokenCase{"only_space", " \n", std::nullopt, kInvalid},
        TokenCase{"other_text", "not a token", std::nullopt, kInvalid},
        TokenCase{"byte_order_mark",
                  "\xEF\xBB\xBF"
                  "0f8fad5b-d9cb-469f-a165-70867728950e",
                  std::nullopt, kInvalid},
        TokenCase{"inner_space", "0f8fad5b-d9cb-469f-a165 70867728950e", std::nullopt, kInvalid},
        TokenCase{"hyphen_misplaced", "0f8fad5bd-9cb-469f-a165-70867728950e", std::nullopt, kInvalid},
        TokenCase{"non_hex", "0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt, kInvalid},
        TokenCase{"half_braced", "{0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt, kInvalid},
        TokenCase{"urn_simple_form", "urn:uuid:0f8fad5bd9cb469fa16570867728950e", std::nullopt, kInvalid},
        TokenCase{"not_utf8",
                  "\xFF\xFE"
                  "0f8fad5b-d9cb-469f-a165-70867728950e",
                  std::nullopt, kNotUtf8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenFile, MissingDirectoryAndFileAreCreatedPrivately) {
    TempDir dir;
    // Two missing levels, so that the modes of the intermediate directory are tested as well as
    // those of the last one.
    const fs::path data = dir.path() / "a" / "b";
    const fs::path file = data / "mcp-token";

    auto created = mcp::load_or_create_mcp_token(file);
    ASSERT_TRUE(created.ok()) << created.error().text;
    // The fixed 4 is the UUID version and the digit from 8 to b holds the variant, which together
    // mark a random UUID.
    EXPECT_TRUE(std::regex_match(created.value(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << created.value();
    EXPECT_EQ(read_file(file), created.value());  // no line break, no mark
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);

    // A second load reads the same token back instead of making a new one.
    auto again = mcp::load_or_create_mcp_token(file);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), created.value());
}

// Only a missing file may lead to a new token. Other read failures come back with their system
// code and leave the path as it was.
TEST(TokenFile, ReadFailuresOtherThanMissingAreOsErrors) {
    TempDir dir;
    const fs::path file = dir.path() / "mcp-token";
    fs::create_directory(file);  // a directory in the file's place
    auto result = mcp::load_or_create_mcp_token(file);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, EISDIR);
    EXPECT_NE(result.error().text.find("(os error 21)"), std::string::npos) << result.error().text;
    EXPECT_TRUE(fs::is_directory(file));
}

// What stands at the token path when it is not a plain token file. Each load
// must end at once (a FIFO without a writer, /dev/zero and a huge file once
// kept it waiting or reading without end) with the answer for that file.
struct BadFile {
    const char* name;
    // Puts the object under test at the given path, where nothing exists yet.
    std::function<void(const fs::path&)> make;
    std::string error;  // the expected text
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const BadFile& file, std::ostream* out) { *out << file.name; }

class BadTokenFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadTokenFile, EndsAtOnceWithItsAnswerAndIsLeftAlone) {
    TempDir dir;
    const fs::path file = dir.path() / "mcp-token";
    GetParam().make(file);

    // Runs on its own thread so that a load which blocks cannot hold up the test thread. The
    // future's destructor waits for that thread, so a stuck load must be released before a failed
    // assertion leaves the function.
    auto load = std::async(std::launch::async, [&] { return mcp::load_or_create_mcp_token(file); });
    const bool ended = load.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) {
        // Let a load stuck on the FIFO go, so the test can end.
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK the open fails at once if no reader is waiting. If one is, closing the
        // write end gives it end of file.
        if (writer >= 0) ::close(writer);
    }
    // Has to come before get(), which would wait without a limit.
    ASSERT_TRUE(ended) << "the load did not end";
    auto result = load.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, GetParam().error);
    // symlink_status looks at the link itself, so the dev_zero_link case checks that the link is
    // still there and not its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file)));  // never repaired or removed
}

// The FIFO and the device give EINVAL, a directory gives EISDIR, and oversized text gets the
// invalid-token answer. In the last case 10240 spaces precede 32 valid digits: trimming all 10272
// bytes would leave a good token, yet the file must be refused for its size.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BadTokenFile,
    ::testing::Values(
        BadFile{"empty", [](const fs::path& f) { write_file(f, ""); }, kInvalid},
        BadFile{"directory", [](const fs::path& f) { fs::create_directory(f); }, platform::os_error_text(EISDIR)},
        BadFile{"fifo", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }, platform::os_error_text(EINVAL)},
        BadFile{"dev_zero_link", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
                platform::os_error_text(EINVAL)},
        BadFile{"ten_kb_of_text", [](const fs::path& f) { write_file(f, std::string(10 * 1024, 'a')); }, kInvalid},
        BadFile{
            "token_behind_ten_kb_of_space",
            [](const fs::path& f) { write_file(f, std::string(10 * 1024, ' ') + "0f8fad5bd9cb469fa16570867728950e"); },
            kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that fails half way (here the file-size limit, on a user's machine a
// full disk) must leave no file behind: an empty or cut token would be refused
// by every later start, which never repairs an existing file.
TEST(TokenFile, FailedWriteLeavesNoFileAndTheNextStartCreatesOne) {
    TempDir dir;
    const fs::path file = dir.path() / "mcp-token";
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return EFBIG instead.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Ten bytes are fewer than the 36 of a new token, so the write cannot complete. Only the soft
    // limit is lowered, so the process may raise it again afterwards.
    tiny.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    auto failed = mcp::load_or_create_mcp_token(file);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit and the signal handler are restored before the first check, because a failed
    // ASSERT returns early and would leave them changed for later tests.
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, EFBIG) << failed.error().text;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    // Looks at the whole directory, since a leftover temporary file would have a name other than
    // mcp-token.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a temporary file was left";

    auto created = mcp::load_or_create_mcp_token(file);
    ASSERT_TRUE(created.ok()) << created.error().text;
    EXPECT_EQ(read_file(file), created.value());
    EXPECT_EQ(mode_of(file), 0600u);
}

// Two first starts at once: one token wins, both end up with that one.
TEST(TokenFile, ACreatedFileIsNeverReplaced) {
    TempDir dir;
    const fs::path file = dir.path() / "mcp-token";
    // nullopt means success here; a value carries the error.
    ASSERT_EQ(platform::create_file_atomically(file, "first", 0600), std::nullopt);
    auto second = platform::create_file_atomically(file, "second", 0600);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->code, EEXIST);
    EXPECT_EQ(read_file(file), "first");
    // A single entry shows that the losing call also removed its temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TokenFile, FreshTokensDiffer) { EXPECT_NE(mcp::new_uuid_v4_text(), mcp::new_uuid_v4_text()); }

TEST(Marker, PathReplacesLastComponent) {
    EXPECT_EQ(mcp::marker_path_for("/x/y/mcp-token"), fs::path("/x/y/mcp-disabled"));
    // A bare file name has no directory part, and the result must not gain one.
    EXPECT_EQ(mcp::marker_path_for("mcp-token"), fs::path("mcp-disabled"));
}

TEST(Marker, WriteRemoveAndExistence) {
    TempDir dir;
    const fs::path marker = dir.path() / "new" / "mcp-disabled";

    auto missing = mcp::marker_exists(marker);  // missing directory answers no
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value());
    // The flag is the wish to run: true removes the marker and false writes it. Removing one that
    // does not exist counts as success.
    EXPECT_EQ(mcp::write_mcp_preference(marker, true), std::nullopt);  // nothing to remove

    write_file(dir.path() / "stale", "x");
    // The directory "new" does not exist yet, so writing the marker has to create it.
    EXPECT_EQ(mcp::write_mcp_preference(marker, false), std::nullopt);
    EXPECT_TRUE(mcp::marker_exists(marker).value());
    write_file(marker, "leftover");
    EXPECT_EQ(mcp::write_mcp_preference(marker, false), std::nullopt);
    EXPECT_EQ(read_file(marker), "");  // truncated

    EXPECT_EQ(mcp::write_mcp_preference(marker, true), std::nullopt);
    EXPECT_FALSE(mcp::marker_exists(marker).value());
}

TEST(Marker, FailuresAreReported) {
    TempDir dir;
    write_file(dir.path() / "file", "x");
    // A file where the directory should be.
    const fs::path marker = dir.path() / "file" / "mcp-disabled";
    // A missing directory answers "no marker", but a regular file in the directory's place is an
    // error, so the two must not be confused.
    EXPECT_FALSE(mcp::marker_exists(marker).ok());
    auto failed = mcp::write_mcp_preference(marker, false);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->code, ENOTDIR);
}

}  // namespace
