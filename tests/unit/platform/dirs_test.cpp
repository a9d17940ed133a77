/*
 * Checks how the data and runtime directories are picked from the environment, and which existing
 * paths are accepted as private. The first tests set variables through a ScopedEnv and compare the
 * returned path. The PrivateDir fixture gives each of its tests a fresh directory under /tmp, so
 * the cases can plant directories, links and files without meeting each other. Refusals are
 * expected as error results that carry EACCES.
 */
#include "platform/dirs.hpp"

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scoped_env.hpp"

namespace fs = std::filesystem;

namespace {

TEST(RoamingDataDir, Rules) {
    struct Case {
        std::optional<std::string> xdg_data_home, home;
        std::optional<fs::path> expected;
    };
    // XDG_DATA_HOME is used as it stands and goes before HOME, which gets .local/share appended.
    // With neither there is no directory at all.
    const Case cases[] = {
        {"/x/data", "/home/u", fs::path("/x/data")},
        {std::nullopt, "/home/u", fs::path("/home/u/.local/share")},
        {"", "/home/u", fs::path("/home/u/.local/share")},  // empty counts as unset
        {"/x/data", std::nullopt, fs::path("/x/data")},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        // Both variables are set or cleared for each row, so the result does not depend on the
        // environment the tests were started in.
        env.set("XDG_DATA_HOME", c.xdg_data_home);
        env.set("HOME", c.home);
        EXPECT_EQ(platform::roaming_data_dir(), c.expected)
            << testing::PrintToString(c.xdg_data_home) << " " << testing::PrintToString(c.home);
    }
}

TEST(RuntimeDir, XdgRuntimeDirWins) {
    ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", "/run/user/4242");
    auto dir = platform::runtime_dir();
    ASSERT_TRUE(dir.ok());
    // The test never creates this directory, yet expects success: the value is returned as it
    // stands.
    EXPECT_EQ(dir.value(), fs::path("/run/user/4242"));
}

TEST(RuntimeDir, FallbackIsAPrivateDirectoryUnderTmp) {
    ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    auto dir = platform::runtime_dir();
    ASSERT_TRUE(dir.ok()) << dir.error().text;
    // The effective uid is part of the name, so users who share /tmp get separate directories: uid
    // 1000 gives /tmp/kinetrope-runtime-1000.
    EXPECT_EQ(dir.value(), fs::path("/tmp/kinetrope-runtime-" + std::to_string(::geteuid())));
    struct stat st {};
    // lstat does not follow links, so a symbolic link in this place would fail the directory
    // check.
    ASSERT_EQ(::lstat(dir.value().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

class PrivateDir : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char pattern[] = "/tmp/kt-private-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path base_;
};

TEST_F(PrivateDir, CreatesMissingDirectoryWith0700) {
    auto dir = platform::ensure_private_dir(base_ / "rt");
    ASSERT_TRUE(dir.ok()) << dir.error().text;
    EXPECT_EQ(fs::status(base_ / "rt").permissions(), fs::perms::owner_all);
    EXPECT_TRUE(platform::ensure_private_dir(base_ / "rt").ok());  // and accepts it again
}

TEST_F(PrivateDir, RefusesWhatOthersCouldReachOrPlant) {
    // Open to the group.
    ASSERT_EQ(::mkdir((base_ / "open").c_str(), 0700), 0);
    // chmod sets the mode exactly, whereas a mode given to mkdir is cut by the umask.
    ASSERT_EQ(::chmod((base_ / "open").c_str(), 0750), 0);
    // A symbolic link to a private directory.
    ASSERT_EQ(::mkdir((base_ / "target").c_str(), 0700), 0);
    // The target is a private directory of our own, so a refusal can only come from the link
    // itself.
    fs::create_symlink(base_ / "target", base_ / "link");
    // A plain file.
    {
        FILE* f = std::fopen((base_ / "file").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    for (const char* name : {"open", "link", "file"}) {
        auto dir = platform::ensure_private_dir(base_ / name);
        ASSERT_FALSE(dir.ok()) << name;
        EXPECT_EQ(dir.error().code, EACCES) << name;
        EXPECT_EQ(dir.error().text, "Permission denied (os error 13)");
    }
}

TEST_F(PrivateDir, RefusesADirectoryOwnedBySomeoneElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
    ASSERT_EQ(::mkdir((base_ / "theirs").c_str(), 0700), 0);
    // The mode stays 0700, so the owner is the only ground left for a refusal.
    ASSERT_EQ(::chown((base_ / "theirs").c_str(), 65534, 65534), 0);
    auto dir = platform::ensure_private_dir(base_ / "theirs");
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().code, EACCES);
}

}  // namespace
