// A line-delimited JSON-RPC client for the socket and stdio doors, small
// enough that its own cost stays out of the figures: plain blocking reads and
// writes on one thread, no JSON parsing (a reply is a line).
//
//   kt_bench_line_client [--calls N] [--in-flight K] [--large BYTES]
//                        (--unix PATH | -- COMMAND [ARGS...])
//
// After an initialize, 500 warm-up calls, then N calls one at a time
// (latency percentiles) and N calls with K in flight; with --large, one call
// of the `large_result` tool answering BYTES of text. Prints one JSON line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Times a server by sending newline-ended requests and counting newline-ended replies. main opens
// a Connection to a Unix socket or to a spawned child, and each phase then goes through its
// write_all and read_lines. Replies are matched by count, not by id, so a phase has to read as
// many lines as it sent requests, or the next one would time leftovers. A failed connect, spawn,
// write or read ends the process with status 1.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// For a socket, in and out are the same descriptor and child stays -1; for a spawned command they
// are two pipe ends. Bytes in [start, end) of the buffer have been received but not yet consumed,
// and they carry over to the next read_lines. There is no destructor, so main closes the
// descriptors.
struct Connection {
    int in = -1;   // replies
    int out = -1;  // requests
    pid_t child = -1;
    std::vector<char> buffer = std::vector<char>(1 << 20);
    std::size_t start = 0, end = 0;

    void write_all(const std::string& text) {
        std::size_t done = 0;
        // A blocking write may still take just part of the text, so the loop goes on from the
        // first unsent byte.
        while (done < text.size()) {
            ssize_t n = ::write(out, text.data() + done, text.size() - done);
            if (n <= 0) {
                std::perror("write");
                std::exit(1);
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads until `lines` more complete lines have arrived; their total size.
    std::size_t read_lines(std::size_t lines) {
        std::size_t bytes = 0;
        while (lines > 0) {
            while (start < end && lines > 0) {
                const char* nl = static_cast<const char*>(std::memchr(buffer.data() + start, '\n', end - start));
                if (!nl) {
                    // The tail of an unfinished line is counted and dropped, which lets a reply be
                    // longer than the 1 MiB buffer. If "ab" arrives and then "c\n", the total is 2
                    // + 2 = 4 bytes, newline included.
                    bytes += end - start;
                    start = end = 0;
                    break;
                }
                const std::size_t used = static_cast<std::size_t>(nl - (buffer.data() + start)) + 1;
                bytes += used;
                start += used;
                --lines;
            }
            if (lines == 0) break;
            // The inner loop has used up everything by now, so reading restarts at the front and
            // always has the whole buffer as room.
            if (start == end) start = end = 0;
            ssize_t n = ::read(in, buffer.data() + end, buffer.size() - end);
            if (n <= 0) {
                std::fprintf(stderr, "line client: the server closed the stream\n");
                std::exit(1);
            }
            end += static_cast<std::size_t>(n);
        }
        return bytes;
    }
};

Connection connect_unix(const char* path) {
    Connection c;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    c.in = c.out = fd;
    return c;
}

// Runs the command with its standard input and output on two pipes; standard error stays shared.
// All pipe ends are close-on-exec, and the dup2 actions give the child plain copies as 0 and 1.
// The parent then closes its copies of the child's ends, so that read_lines sees end of stream
// once the child is gone. argv must end with a null pointer, as the tail of main's own argv does.
Connection start_child(char** argv) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    Connection c;
    if (posix_spawnp(&c.child, argv[0], &actions, nullptr, argv, environ) != 0) {
        std::perror("spawn");
        std::exit(1);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    c.out = to_child[1];
    c.in = from_child[0];
    return c;
}

std::string call_line(long id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"get_editor_state","arguments":{"detail":"summary"}}})"
           "\n";
}

// Expects ascending order. With 5000 samples, p = 0.5 picks index 2500; the min keeps p = 1 on the
// last element instead of one past it.
double percentile(std::vector<double>& sorted, double p) {
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    long calls = 5000;
    long in_flight = 16;
    long large = 0;
    const char* unix_path = nullptr;
    char** command = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--calls" && i + 1 < argc)
            calls = std::atol(argv[++i]);
        else if (arg == "--in-flight" && i + 1 < argc)
            in_flight = std::atol(argv[++i]);
        else if (arg == "--large" && i + 1 < argc)
            large = std::atol(argv[++i]);
        else if (arg == "--unix" && i + 1 < argc)
            unix_path = argv[++i];
        else if (arg == "--") {
            // Everything after "--" belongs to the command, including words that look like this
            // program's options.
            command = argv + i + 1;
            break;
        }
    }
    if (!unix_path && (!command || !*command)) {
        std::fprintf(
            stderr,
            "usage: kt_bench_line_client [--calls N] [--in-flight K] [--large BYTES] (--unix PATH | -- COMMAND...)\n");
        return 2;
    }
    Connection c = unix_path ? connect_unix(unix_path) : start_child(command);
    long id = 0;
    c.write_all(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"kt-bench","version":"1"}}})"
        "\n");
    // The initialize reply has to be consumed here, or every later read would return the reply
    // before its own.
    c.read_lines(1);
    for (int i = 0; i < 500; ++i) {
        c.write_all(call_line(++id));
        c.read_lines(1);
    }

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(calls));
    const auto serial_start = Clock::now();
    for (long i = 0; i < calls; ++i) {
        // The clock covers building the request line as well as the write and the wait for the
        // reply.
        const auto t0 = Clock::now();
        c.write_all(call_line(++id));
        c.read_lines(1);
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double serial_s = std::chrono::duration<double>(Clock::now() - serial_start).count();
    std::sort(latencies.begin(), latencies.end());

    const auto parallel_start = Clock::now();
    long sent = 0;
    std::string burst;
    // Fills the window with one write. With 5000 calls and 16 in flight, 16 go out here, each of
    // the next 4984 replies releases one more, and the last 16 replies are read without sending.
    // The min stops a window larger than the call count from sending too many.
    for (; sent < std::min(in_flight, calls); ++sent) burst += call_line(++id);
    c.write_all(burst);
    for (long received = 0; received < calls; ++received) {
        c.read_lines(1);
        if (sent < calls) {
            c.write_all(call_line(++id));
            ++sent;
        }
    }
    const double parallel_s = std::chrono::duration<double>(Clock::now() - parallel_start).count();

    std::printf(
        R"({"calls":%ld,"serial_per_s":%.0f,"p50_us":%.1f,"p90_us":%.1f,"p99_us":%.1f,"in_flight":%ld,"parallel_per_s":%.0f)",
        calls, static_cast<double>(calls) / serial_s, percentile(latencies, 0.5), percentile(latencies, 0.9),
        percentile(latencies, 0.99), in_flight, static_cast<double>(calls) / parallel_s);
    if (large > 0) {
        const std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                                    R"(,"method":"tools/call","params":{"name":"large_result","arguments":{"bytes":)" +
                                    std::to_string(large) + "}}}\n";
        double best = 0;
        std::size_t bytes = 0;
        // Takes the fastest of three rounds, in units of 10^6 bytes per second. The request is
        // resent with the same id, and the rate counts the whole reply line, JSON envelope
        // included.
        for (int round = 0; round < 3; ++round) {
            const auto t0 = Clock::now();
            c.write_all(request);
            bytes = c.read_lines(1);
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            best = std::max(best, static_cast<double>(bytes) / s / 1e6);
        }
        std::printf(R"(,"large_bytes":%zu,"large_mb_per_s":%.1f)", bytes, best);
    }
    std::printf("}\n");
    std::fflush(stdout);
    ::close(c.out);
    // A socket was already closed through c.out, so closing it again is skipped. For a child,
    // closing c.out ends its standard input; a server that runs until then can exit, and the
    // waitpid below returns.
    if (c.in != c.out) ::close(c.in);
    if (c.child > 0) ::waitpid(c.child, nullptr, 0);
    return 0;
}
