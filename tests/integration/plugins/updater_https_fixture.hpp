/*
 * Runs two local HTTPS servers over one directory for the whole test suite, one with a certificate
 * from the run's CA and one with a self-signed certificate. Each test gets its own signing key,
 * work directory and placeholder executable. A test publishes a feed into the shared directory,
 * builds settings that point at it, and runs the updater's check. Errors in the suite's set-up are
 * stored in the shared server state and reported by each test's own set-up.
 */
#pragma once
// A local HTTPS server with a certificate from the run's throw-away CA, which
// only the private namespaces of tests/support/private_net.sh --trust-test-ca
// trust (the program trusts nothing but the system store), and the fixture
// the updater tests share.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/plugins/updater/updater.hpp"
#include "minisign_signer.hpp"

namespace fs = std::filesystem;
namespace up = desktop::plugins::updater;

namespace updater_test {

inline void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// True only when the shell command exits with 0; its output is discarded, so callers report
// failures in their own words.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which lets the kernel pick a free one; getsockname then reads it
    // back. Closing the socket releases the number for the server, so it is not reserved after the
    // return.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A completed TCP connect is enough to show that the server listens; no TLS handshake is made.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// `openssl s_server -WWW` serves the files of `root` over TLS.
inline pid_t start_server(const fs::path& root, const fs::path& cert, const fs::path& key, int port) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The server resolves requested names against its working directory. The child leaves
        // through _exit, so it never runs the test program's exit handlers or flushes its copied
        // output buffers.
        if (chdir(root.c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        const std::string accept = "127.0.0.1:" + std::to_string(port);
        execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", accept.c_str(), "-cert", cert.c_str(),
               "-key", key.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Polls up to 500 times with 10 ms pauses, about 5 s, so that tests do not race the server's
    // start. The pid is returned even when the port never opened, so that stop can still end the
    // child.
    for (int i = 0; i < 500 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
}

inline void stop(pid_t pid) {
    // The pid stays -1 when set-up ended early, and kill with -1 would signal every process this
    // user may signal. The waitpid after the kill reaps the child, so no server outlives the
    // suite.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// State shared by the tests of a suite. Both servers read from www; a non-empty setup_error means
// they were not started.
struct Server {
    fs::path dir;
    fs::path www;
    int port = 0;
    int untrusted_port = 0;
    pid_t pid = -1;
    pid_t untrusted_pid = -1;
    std::string setup_error;
};

// Valid only between SetUpTestSuite and TearDownTestSuite, which own it.
inline Server* server = nullptr;

inline std::string make_certificates(const fs::path& d, const std::string& ca_cert, const std::string& ca_key) {
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    write_file(d / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    const std::string p = d.string() + "/";
    if (!run("openssl req " + ec + " -keyout " + p + "srv.key -out " + p + "srv.csr -subj /CN=127.0.0.1") ||
        !run("openssl x509 -req -in " + p + "srv.csr -CA " + ca_cert + " -CAkey " + ca_key + " -CAserial " + p +
             "ca.srl -CAcreateserial -out " + p + "srv.crt -days 2 -extfile " + p + "ext.cnf") ||
        // A server certificate from a CA the system does not know.
        !run("openssl req -x509 " + ec + " -keyout " + p + "other.key -out " + p +
             "other.crt -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1")) {
        return "openssl could not make the test certificates";
    }
    return {};
}

class UpdaterHttps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new Server;
        const char* ca_cert = std::getenv("KT_TEST_CA_CERT");
        const char* ca_key = std::getenv("KT_TEST_CA_KEY");
        if (!ca_cert || !ca_key) {
            // The error is kept for SetUp to report in each test. The pids stay -1 and dir stays
            // empty, so the suite's tear-down has nothing to stop or remove.
            server->setup_error = "run inside tests/support/private_net.sh --trust-test-ca";
            return;
        }
        char tmpl[] = "/tmp/kt-updater-XXXXXX";
        server->dir = mkdtemp(tmpl);
        server->www = server->dir / "www";
        fs::create_directories(server->www);
        if (auto err = make_certificates(server->dir, ca_cert, ca_key); !err.empty()) {
            server->setup_error = err;
            return;
        }
        server->port = free_port();
        server->pid = start_server(server->www, server->dir / "srv.crt", server->dir / "srv.key", server->port);
        // Asked for only after the first server has been started and waited for, so that the
        // kernel does not hand out the same port twice.
        server->untrusted_port = free_port();
        server->untrusted_pid =
            start_server(server->www, server->dir / "other.crt", server->dir / "other.key", server->untrusted_port);
    }

    static void TearDownTestSuite() {
        stop(server->pid);
        stop(server->untrusted_pid);
        if (!server->dir.empty()) fs::remove_all(server->dir);
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        // FAIL returns at once and the test body is skipped. TearDown still runs, but work_ is
        // empty then, so it removes nothing.
        if (!server->setup_error.empty()) FAIL() << server->setup_error;
        key_ = test_minisign::make_key_pair();
        char tmpl[] = "/tmp/kt-updater-case-XXXXXX";
        work_ = mkdtemp(tmpl);
        fs::create_directories(work_ / "downloads");
        target_ = work_ / "kinetrope-desktop";
        // Known old content lets a test tell whether the updater replaced the file or left it
        // alone.
        write_file(target_, "old executable");
        chmod(target_.c_str(), 0700);
    }

    void TearDown() override {
        if (!work_.empty()) fs::remove_all(work_);
    }

    // Port 0 stands for the server with the trusted certificate; pass untrusted_port to reach the
    // other one.
    std::string url(const std::string& file, int port = 0) const {
        return "https://127.0.0.1:" + std::to_string(port ? port : server->port) + "/" + file;
    }

    // Publishes a feed offering `version` with the artifact `artifact_name`.
    std::string publish(const std::string& name, const std::string& version, const std::string& artifact_name,
                        const std::optional<std::string>& signature_text) {
        // Only the feed is written here; the artifact itself must be placed in www by the test.
        // Without signature text the field is left out entirely, which gives an unsigned offer.
        nlohmann::json artifact{{"url", url(artifact_name)}};
        if (signature_text) artifact["signature"] = test_minisign::base64(*signature_text);
        nlohmann::json feed{{"version", version},
                            {"notes", "What changed in " + version},
                            {"pub_date", "2026-12-01T10:00:00Z"},
                            {"platforms", {{up::current_platform_key(), artifact}}}};
        write_file(server->www / name, feed.dump());
        return url(name);
    }

    // The public key is the one made for this test, so only artifacts signed with key_ can verify.
    up::UpdaterSettings settings_for(const std::string& feed_url) const {
        up::UpdaterSettings s;
        s.endpoints = {feed_url};
        s.pubkey = key_.pubkey_setting;
        s.install_target = target_;
        s.download_parent = work_ / "downloads";
        return s;
    }

    // Shows whether the updater left anything in its download directory, for instance after a
    // refused artifact.
    bool downloads_empty() const { return fs::is_empty(work_ / "downloads"); }

    test_minisign::KeyPair key_;
    fs::path work_;
    fs::path target_;
};

// A failed check is recorded as a test failure without ending the test, and gives nullopt, so
// callers must look at the result before using it.
inline std::optional<up::AvailableUpdate> expect_update(up::Updater& updater) {
    auto result = updater.check();
    if (!result) {
        ADD_FAILURE() << "check failed: " << result.error();
        return std::nullopt;
    }
    return *result;
}

}  // namespace updater_test

using namespace updater_test;
