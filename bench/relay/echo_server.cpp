// The limit for the socket and stdio doors: bytes echoed back as they come,
// with plain blocking reads and writes (a thread per connection), so a line
// client sees each request line come back as its "reply".
//   kt_bench_echo_server --unix PATH   prints "READY" once it listens
//   kt_bench_echo_server               on standard input and output
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

void echo(int in, int out) {
    static thread_local char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w <= 0) return;
            done += w;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "--unix") {
        echo(0, 1);
        return 0;
    }
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[2], sizeof address.sun_path - 1);
    ::unlink(argv[2]);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        std::perror("listen");
        return 2;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    for (;;) {
        int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        std::thread([peer] {
            echo(peer, peer);
            ::close(peer);
        }).detach();
    }
}
