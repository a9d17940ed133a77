#pragma once
// One keep-alive HTTP/1.x connection, server side: the socket, one reused
// read buffer with at most one read outstanding on it, the request being
// served (its header copied into one reused store, looked up as views), one
// deadline timer that is re-armed only when a deadline comes earlier than the
// one it waits for, and answers serialized into a reused buffer and written
// in one write. Every member runs on the connection's executor (one thread).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

namespace mcp_protocol::http {

// An answer: status, content type, a few other header lines and the body.
// Content-Length and the Connection header are added when it is written.
struct Response {
    Response() = default;
    explicit Response(boost::beast::http::status s, std::string_view content_type_in = {}, std::string body_in = {})
        : status(s), content_type(content_type_in), body(std::move(body_in)) {}
    void set(std::string_view name, std::string_view value) { fields.emplace_back(name, value); }

    boost::beast::http::status status = boost::beast::http::status::ok;
    std::string_view content_type;  // a literal; empty: no Content-Type
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
};

// The request being served. Its views stay valid until the connection reads
// the next request.
namespace detail {
class RequestParser;
}

class Request {
public:
    boost::beast::http::verb method() const { return method_; }
    std::string_view target() const { return view(target_); }
    unsigned version() const { return version_; }
    bool keep_alive() const { return keep_alive_; }
    // The first field of that name (letter case ignored), if any.
    std::optional<std::string_view> header(boost::beast::http::field name) const;
    std::optional<std::string_view> header(std::string_view name) const;
    bool has(boost::beast::http::field name) const { return header(name).has_value(); }

private:
    friend class Connection;
    friend class detail::RequestParser;
    struct Span {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    struct Field {
        boost::beast::http::field known;
        Span name;
        Span value;
    };
    std::string_view view(Span s) const { return std::string_view(store_.data() + s.offset, s.size); }
    Span keep(std::string_view text);
    void clear();

    boost::beast::http::verb method_ = boost::beast::http::verb::unknown;
    Span target_;
    unsigned version_ = 11;
    bool keep_alive_ = true;
    std::string store_;
    std::vector<Field> fields_;
};

enum class BodyRead { complete, too_large, failed };

namespace detail {
// Beast's request parser, keeping the header in a Request and the body in a
// string, both reused from request to request.
class RequestParser final : public boost::beast::http::basic_parser<true> {
public:
    RequestParser(Request& request, std::string& body) : request_(request), body_(body) {}

private:
    void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_str,
                         boost::beast::string_view target, int version, boost::beast::error_code& ec) override;
    void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
    void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                       boost::beast::string_view value, boost::beast::error_code& ec) override;
    void on_header_impl(boost::beast::error_code& ec) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, boost::beast::error_code& ec) override;
    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   boost::beast::error_code& ec) override;
    void on_finish_impl(boost::beast::error_code&) override {}

    Request& request_;
    std::string& body_;
};
}  // namespace detail

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Clock = std::chrono::steady_clock;
    using Executor = boost::asio::ip::tcp::socket::executor_type;

    explicit Connection(boost::asio::ip::tcp::socket socket);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Executor get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket& socket() { return socket_; }

    // Reads the next request's header, which must be whole within `deadline`
    // (the body then counts against the same deadline). False when the
    // connection ended or the header was malformed or too large.
    boost::asio::awaitable<bool> read_header(std::chrono::milliseconds deadline);
    const Request& request() const { return request_; }
    bool body_done() const;
    std::optional<std::uint64_t> content_length() const;
    // Reads the rest of the body, at most `limit` bytes of it.
    boost::asio::awaitable<BodyRead> read_body(std::size_t limit);
    std::string& body() { return body_; }
    // Drops the body's text (a large one gives its memory back).
    void release_body();
    // The request's body is read: no deadline while its answer is worked on.
    void request_read() { set_deadline(Clock::time_point::max()); }

    // Writes a whole answer to the current request; the peer must take some
    // of it within every `write_idle`. True when all of it was written.
    boost::asio::awaitable<bool> write(const Response& response, bool keep_alive, std::chrono::milliseconds write_idle);
    // The header of a chunked answer, then its chunks and the last chunk.
    boost::asio::awaitable<bool> write_chunked_head(const Response& response, bool keep_alive,
                                                    std::chrono::milliseconds write_idle);
    boost::asio::awaitable<bool> write_chunk(std::string_view data, std::chrono::milliseconds write_idle);
    boost::asio::awaitable<bool> write_last_chunk(std::chrono::milliseconds write_idle);

    // While an answer is worked on: true once the peer has closed the
    // connection (or it failed). Bytes of a next request that arrive
    // meanwhile are kept, and end the watch without counting as a close.
    void watch_peer();
    bool peer_gone() const { return ended_ && !aborted_; }
    // Completes when the peer has gone; never when it sent more instead.
    boost::asio::awaitable<void> peer_closed();
    // Called once if the peer goes while watched (from the read's handler).
    void on_peer_gone(std::function<void()> callback) { on_gone_ = std::move(callback); }

    // The end after a last answer: no more sending, then what still comes is
    // read and dropped, bounded in time and amount, so that closing does not
    // reset the connection under the answer.
    boost::asio::awaitable<void> linger_and_close();
    void close();
    void cancel();
    void shutdown_both();

private:
    void set_deadline(Clock::time_point deadline);
    void arm_timer(Clock::time_point at);
    void on_timer();
    void start_read();
    void on_read(const boost::system::error_code& ec, std::size_t n);
    boost::asio::awaitable<void> wait_read();
    boost::asio::awaitable<bool> send(std::string_view head, std::string_view body,
                                      std::chrono::milliseconds write_idle);
    void serialize_head(const Response& response, bool keep_alive, bool chunked);

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::time_point timer_at_ = Clock::time_point::max();
    bool timer_armed_ = false;

    // Unparsed input is in_[begin_, end_).
    std::vector<char> in_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool reading_ = false;  // a read into in_ is outstanding
    bool ended_ = false;    // the stream has ended (end of stream, an error or cancelled)
    bool aborted_ = false;  // it ended by cancellation or close on this side
    bool watching_ = false;
    std::function<void()> on_gone_;
    using Waiter = boost::asio::any_completion_handler<void()>;
    Waiter take_waiter();
    Waiter waiter_;
    boost::asio::cancellation_slot waiter_slot_;

    Request request_;
    std::optional<detail::RequestParser> parser_;
    std::string body_;
    std::string out_;
};

}  // namespace mcp_protocol::http
