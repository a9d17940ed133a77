#pragma once
// A blocking line-oriented client of a Unix socket, for driving the endpoint
// from test threads. Reads give up after 30 s so a fault cannot hang the suite.
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class LineClient {
public:
    explicit LineClient(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        timeval limit{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    LineClient(const LineClient&) = delete;
    ~LineClient() { close(); }

    bool connected() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool send_raw(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool send(const nlohmann::json& message) { return send_raw(message.dump() + "\n"); }

    // The next line without its "\n"; nullopt at the end of the stream or after the limit.
    std::optional<std::string> read_line() {
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            char chunk[65536];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::optional<nlohmann::json> read_message() {
        auto line = read_line();
        if (!line) return std::nullopt;
        return nlohmann::json::parse(*line);
    }
    // True when the server closed the connection (and sent nothing more).
    bool at_end() { return !read_line().has_value(); }

    // initialize + notifications/initialized; the initialize result.
    std::optional<nlohmann::json> initialize(const std::string& protocol = "2025-06-18") {
        send({{"jsonrpc", "2.0"},
              {"id", 0},
              {"method", "initialize"},
              {"params",
               {{"protocolVersion", protocol},
                {"capabilities", nlohmann::json::object()},
                {"clientInfo", {{"name", "line-client"}, {"version", "1"}}}}}});
        auto answer = read_message();
        send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
        return answer;
    }

private:
    int fd_ = -1;
    std::string buffer_;
};
