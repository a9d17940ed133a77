// peer_probe <socket path>: exit 0 when the server closed the connection
// without sending anything, 2 when the connect failed, 3 otherwise.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 4;
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::printf("connect failed: %s\n", std::strerror(errno));
        return 2;
    }
    timeval limit{30, 0};  // never hang the suite if the server keeps us
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    std::printf("recv returned %zd\n", n);
    return n == 0 ? 0 : 3;
}
