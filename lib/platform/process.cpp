#include "platform/process.hpp"

#include <fstream>
#include <iterator>
#include <string_view>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/utsname.h>
#include <unistd.h>

extern char** environ;

namespace platform {

std::string machine_name() {
    utsname u{};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
}

Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return OsError::from_errno(ec.value());
    // Once an update has been renamed over the file, the link names the old,
    // unlinked image; the program is the file now at that path.
    constexpr std::string_view kDeleted = " (deleted)";
    const std::string& text = path.native();
    if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
        std::filesystem::path current = text.substr(0, text.size() - kDeleted.size());
        if (std::filesystem::exists(current, ec)) return current;
    }
    return path;
}

std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        const auto end = raw.find('\0', start);
        args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

std::optional<OsError> raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return OsError::last();
    if (limit.rlim_cur == limit.rlim_max) return std::nullopt;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return OsError::last();
    return std::nullopt;
}

void close_descriptors_on_exec(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11: one descriptor at a time.
    std::vector<int> open;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd >= first) open.push_back(fd);
    }
    for (int fd : open) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

std::vector<int> child_processes() {
    // Every thread's children: a child belongs to the thread that started it.
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (int pid; in >> pid;) pids.push_back(pid);
    }
    return pids;
}

std::optional<std::string> process_name(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(in, name)) return std::nullopt;
    return name;
}

namespace {

// True once `pid` has ended, reaped or not (also when it is no child of ours).
bool has_ended(int pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == pid;
}

// True once someone has reaped `pid`.
bool is_reaped(int pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// Looks every 10 ms until `done` holds for every pid or `limit` has passed.
template <class Done>
void wait_until(const std::vector<int>& pids, std::chrono::milliseconds limit,
                const std::function<void()>& between_checks, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool all = true;
        for (int pid : pids) all = all && done(pid);
        if (all || std::chrono::steady_clock::now() >= deadline) return;
        if (between_checks) between_checks();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

void end_child_processes(const std::vector<int>& pids, std::chrono::milliseconds grace,
                         const std::function<void()>& between_checks) {
    wait_until(pids, grace, between_checks, has_ended);
    for (int signal : {SIGTERM, SIGKILL}) {
        bool sent = false;
        for (int pid : pids) {
            if (!has_ended(pid)) sent = ::kill(pid, signal) == 0 || sent;
        }
        if (sent) wait_until(pids, grace, between_checks, has_ended);
    }
    // A moment for the owner's child watch to take its own children, then
    // whatever is still waiting is reaped here.
    wait_until(pids, std::chrono::milliseconds(200), between_checks, is_reaped);
    for (int pid : pids) ::waitpid(pid, nullptr, WNOHANG);
}

std::optional<OsError> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int rc = posix_spawn_file_actions_init(&actions)) return OsError::from_errno(rc);
    if (int rc = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return OsError::from_errno(rc);
    }
    int rc = 0;
    for (int fd = 0; fd <= 2 && rc == 0; ++fd)
        rc = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // A fresh session so the caller's terminal or process group going away does
    // not take the program with it; default signal handling and an empty mask so
    // it does not inherit the caller's (e.g. an ignored SIGPIPE).
    sigset_t empty_mask, defaults;
    sigemptyset(&empty_mask);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty_mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return OsError::from_errno(rc);

    // Reap exactly this child whenever it ends; nobody waits for the thread.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

}  // namespace platform
