#pragma once
// A blocking HTTP/1.1 client over a plain loopback socket, so that tests can
// send exactly the headers they mean (a wrong Host, two Authorization forms,
// no Host at all) and read the answer as it came.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace raw_http {

struct Response {
    int status = 0;
    boost::beast::http::fields headers;
    std::string body;
    bool has(std::string_view name) const { return headers.find(name) != headers.end(); }
    std::string header(std::string_view name) const {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : std::string(found->value());
    }
};

class Connection {
public:
    // A small receive buffer makes a client that does not read fill up soon.
    explicit Connection(unsigned short port, std::optional<int> receive_buffer = std::nullopt) : socket_(io_) {
        socket_.open(boost::asio::ip::tcp::v4());
        if (receive_buffer) socket_.set_option(boost::asio::socket_base::receive_buffer_size(*receive_buffer));
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    }

    void send(const std::string& text) { boost::asio::write(socket_, boost::asio::buffer(text)); }
    // False once the server has closed the connection.
    bool try_send(const std::string& text) {
        boost::beast::error_code ec;
        boost::asio::write(socket_, boost::asio::buffer(text), ec);
        return !ec;
    }

    // Reads one whole response; nullopt when the connection ended first.
    std::optional<Response> read() {
        namespace http = boost::beast::http;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        boost::beast::error_code ec;
        http::read(socket_, buffer_, parser, ec);
        if (ec) return std::nullopt;
        Response out;
        out.status = static_cast<int>(parser.get().result_int());
        for (const auto& field : parser.get()) out.headers.insert(field.name_string(), field.value());
        out.body = parser.get().body();
        return out;
    }

    // Reads the head of a streamed response and then raw bytes as they come.
    std::optional<Response> read_head() {
        namespace http = boost::beast::http;
        head_parser_.emplace();
        boost::beast::error_code ec;
        http::read_header(socket_, buffer_, *head_parser_, ec);
        if (ec) return std::nullopt;
        Response out;
        out.status = static_cast<int>(head_parser_->get().result_int());
        for (const auto& field : head_parser_->get()) out.headers.insert(field.name_string(), field.value());
        return out;
    }
    // Body bytes of a streamed response until `text` has been seen.
    std::string read_body_until(const std::string& text) {
        namespace http = boost::beast::http;
        std::string seen;
        char chunk[4096];
        while (seen.find(text) == std::string::npos) {
            head_parser_->get().body().data = chunk;
            head_parser_->get().body().size = sizeof(chunk);
            boost::beast::error_code ec;
            http::read_some(socket_, buffer_, *head_parser_, ec);
            if (ec && ec != http::error::need_buffer) break;
            seen.append(chunk, sizeof(chunk) - head_parser_->get().body().size);
            if (head_parser_->is_done()) break;
        }
        return seen;
    }

    // Reads the streamed body to its end; true when it ended properly.
    bool read_to_end() {
        read_body_until(std::string(1, '\0') + "never");
        return head_parser_->is_done();
    }

    // Whether the server closed the connection, waiting at most `limit` for it.
    bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        pollfd ready{socket_.native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
        boost::beast::error_code ec;
        char byte;
        socket_.read_some(boost::asio::buffer(&byte, 1), ec);
        return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }

    void close() {
        boost::beast::error_code ec;
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::response_parser<boost::beast::http::buffer_body>> head_parser_;
};

// One request on a fresh connection.
inline std::optional<Response> exchange(unsigned short port, const std::string& text) {
    Connection c(port);
    c.send(text);
    return c.read();
}

}  // namespace raw_http
