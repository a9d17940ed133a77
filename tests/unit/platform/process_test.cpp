/*
 * Starts, watches and ends real child processes, and reads what it must know about them from
 * /proc. spawn_detached reports only an error or nothing, so its test finds the process by an
 * unusual argument and polls, since the process starts and ends in its own time. Tests that change
 * something for the whole process, such as the working directory or the descriptor limit, save it
 * first and put it back.
 */
#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scoped_env.hpp"

namespace fs = std::filesystem;

namespace {

// Reads until the end and not by size, because files in /proc report a size of 0. A file that
// cannot be opened gives an empty string, which suits processes that vanish during a scan.
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls until `done` holds; the bound only keeps a broken build from hanging.
template <class F>
bool eventually(F done) {
    // 1000 rounds of 10 ms make about ten seconds; a condition that holds sooner returns at once.
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(ExecutablePath, IsThisTestBinary) {
    auto path = platform::executable_path();
    ASSERT_TRUE(path.ok());
    EXPECT_TRUE(path.value().is_absolute());
    EXPECT_EQ(path.value().filename(), "platform_tests");
}

// The pid of the process whose command line holds `marker`, or 0.
pid_t find_process(const std::string& marker) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only names made of digits are processes. This passes over entries such as self and keeps
        // stoi from throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_file(entry.path() / "cmdline").find(marker) != std::string::npos) return std::stoi(name);
    }
    return 0;
}

TEST(SpawnDetached, NullStdioInheritedEnvironmentAndDirectoryNoZombie) {
    char pattern[] = "/tmp/kt-spawn-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    ScopedEnv env;
    env.set("KT_SPAWN_PROBE", "inherited value");
    const fs::path old_cwd = fs::current_path();
    // The child inherits the directory at the moment of spawning. It is restored right after the
    // call, before an assertion can leave the test.
    fs::current_path(dir);
    // The pid keeps test runs side by side apart: pid 1234 gives 61.01234, a sleep of about 61
    // seconds.
    const std::string marker = "61.0" + std::to_string(::getpid());  // an unlikely sleep length
    auto error = platform::spawn_detached("/bin/sleep", {marker});
    fs::current_path(old_cwd);
    ASSERT_FALSE(error) << error->text;

    pid_t pid = 0;
    ASSERT_TRUE(eventually([&] { return (pid = find_process(marker)) != 0; }));
    const fs::path proc = "/proc/" + std::to_string(pid);
    for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(fs::read_symlink(proc / "fd" / fd), "/dev/null") << fd;
    // Entries in environ end with a null byte, so including it proves that the value stops here.
    EXPECT_NE(read_file(proc / "environ").find(std::string("KT_SPAWN_PROBE=inherited value") + '\0'),
              std::string::npos);
    EXPECT_EQ(fs::read_symlink(proc / "cwd"), dir);
    EXPECT_EQ(::getsid(pid), pid) << "runs in a session of its own";

    // Once it ends, the library reaps it: no zombie is left.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // A zombie keeps its /proc entry until it is waited for, so the entry going away proves the
    // reaping as well as the end.
    EXPECT_TRUE(eventually([&] { return !fs::exists(proc); })) << "pid " << pid;
    fs::remove_all(dir);
}

TEST(SpawnDetached, MissingProgramIsAnOsError) {
    auto error = platform::spawn_detached("/nonexistent/kt-program", {});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ENOENT);
    EXPECT_EQ(error->text, "No such file or directory (os error 2)");
}

TEST(OpenFileLimit, SoftIsRaisedToHard) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit is lowered, which needs no privilege and can be undone. The min keeps it
    // valid when the hard limit is below 64.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(platform::raise_open_file_limit(), std::nullopt);
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// Children that end on their own, when asked, or only when killed: all end
// and none is left as a zombie.
TEST(EndChildProcesses, EveryKindEndsAndIsReaped) {
    std::vector<int> pids;
    for (int kind = 0; kind < 3; ++kind) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Kind 0 ends by itself, kind 1 pauses until SIGTERM ends it, and kind 2 ignores
            // SIGTERM, so it takes SIGKILL. None may leave this block, or the child would run on
            // through the tests; _exit also skips the exit handlers copied from the parent.
            if (kind == 0) ::_exit(0);
            if (kind == 2) ::signal(SIGTERM, SIG_IGN);
            for (;;) ::pause();
        }
        pids.push_back(pid);
    }
    for (int pid : pids) {
        // An ended child stays a zombie until it is waited for, so even kind 0 must still be
        // listed.
        const auto listed = platform::child_processes();
        EXPECT_NE(std::find(listed.begin(), listed.end(), pid), listed.end()) << pid;
    }
    int turns = 0;
    platform::end_child_processes(pids, std::chrono::milliseconds(200), [&] { ++turns; });
    EXPECT_GT(turns, 0);
    for (int pid : pids) {
        // With WNOHANG, 0 would mean still running and the pid itself a zombie reaped only now; -1
        // with ECHILD means it was already collected.
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << pid;
        EXPECT_EQ(errno, ECHILD) << "pid " << pid << " was not reaped";
    }
}

}  // namespace
