/*
 * Reads HTTP/1.x requests from one socket, watches the peer while an answer is worked on, and
 * writes answers back. Input takes one path: start_read fills the end of in_, on_read advances
 * end_ and wakes the one waiter, and read_header or read_body pass in_[begin_, end_) to the
 * parser, which fills request_ and body_. The peer watch and the final linger share that same
 * read. A caller goes from read_header to read_body to a write; the next read_header discards the
 * request before it. A missed deadline closes the socket, which ends whatever waits on it.
 */
#include "mcp_protocol/http/connection.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

namespace mcp_protocol::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using error_code = boost::system::error_code;

namespace {

// Socket errors come back as values, so send can answer false and peer_closed can end without an
// exception.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A read asks for at least this much room; a body read for more.
constexpr std::size_t kReadRoom = 4096;
constexpr std::size_t kBodyReadRoom = 64 * 1024;
// Unparsed bytes kept while a header is incomplete (the parser's own header
// limit, 8 KiB, ends it well before).
constexpr std::size_t kHeaderBufferCap = 64 * 1024;
// A body text larger than this gives its memory back after the request.
constexpr std::size_t kKeptBodyCapacity = 64 * 1024;
// The end after a last answer.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 64u * 1024 * 1024;

// Folds ASCII A to Z only: 'H' (72) becomes 104, which is 'h'. All other bytes must match exactly,
// whatever the locale.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

void append_number(std::string& out, std::uint64_t value, int base = 10) {
    // 24 characters hold the longest 64-bit value in the two bases used, 20 digits in base 10 and
    // 16 in base 16, so the error of to_chars is not looked at. Base 2 could need 64.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, base).ptr;
    out.append(digits.data(), end);
}

// serialize_head and write both ask this and must agree: a body sent without its Content-Length
// would be taken by the client for the start of the next answer.
bool has_no_body(bhttp::status status) {
    const auto code = static_cast<unsigned>(status);
    return (code >= 100 && code < 200) || code == 204 || code == 304;
}

}  // namespace

// ---- Request ----

std::optional<std::string_view> Request::header(bhttp::field name) const {
    for (const auto& f : fields_) {
        if (f.known == name) return view(f.value);
    }
    return std::nullopt;
}

std::optional<std::string_view> Request::header(std::string_view name) const {
    const auto known = bhttp::string_to_field(name);
    // A name the library knows is compared by its enum value. Only fields stored as unknown need
    // the text comparison, since a known name cannot be among them.
    if (known != bhttp::field::unknown) return header(known);
    for (const auto& f : fields_) {
        if (f.known == bhttp::field::unknown && iequals(view(f.name), name)) return view(f.value);
    }
    return std::nullopt;
}

Request::Span Request::keep(std::string_view text) {
    // An offset and a size are kept, not a view, because a later append may move store_. 32 bits
    // are enough for a header that the parser limits to 8 KiB.
    const Span span{static_cast<std::uint32_t>(store_.size()), static_cast<std::uint32_t>(text.size())};
    store_.append(text);
    return span;
}

void Request::clear() {
    method_ = bhttp::verb::unknown;
    target_ = {};
    version_ = 11;
    keep_alive_ = true;
    // Clearing keeps the capacity for the next request, but every view handed out for the old one
    // is dead from here on.
    store_.clear();
    fields_.clear();
}

// ---- the parser ----

namespace detail {

void RequestParser::on_request_impl(bhttp::verb method, beast::string_view, beast::string_view target, int version,
                                    beast::error_code&) {
    request_.method_ = method;
    // The parser's views point into in_, which start_read may shift or reallocate while the body
    // is read, so the target and the fields are copied.
    request_.target_ = request_.keep(std::string_view(target.data(), target.size()));
    request_.version_ = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                                  beast::error_code&) {
    const auto n = request_.keep(std::string_view(name_string.data(), name_string.size()));
    const auto v = request_.keep(std::string_view(value.data(), value.size()));
    request_.fields_.push_back(Request::Field{name, n, v});
}

void RequestParser::on_header_impl(beast::error_code&) {}

// Up to 64 KiB the declared length is reserved at once. Above that body_ grows with the bytes that
// really arrive, so a large number in a header costs no memory by itself.
void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length, beast::error_code&) {
    // The limit was checked against the length with the header.
    if (content_length && *content_length <= kKeptBodyCapacity)
        body_.reserve(static_cast<std::size_t>(*content_length));
}

std::size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code&) {
    body_.append(body.data(), body.size());
    // The count tells the parser how much was taken; a smaller one would make it offer the rest
    // again.
    return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) {
    body_.append(body.data(), body.size());
    return body.size();
}

}  // namespace detail

// ---- Connection ----

Connection::Connection(asio::ip::tcp::socket socket) : socket_(std::move(socket)), timer_(socket_.get_executor()) {
    in_.resize(kReadRoom);
}

Connection::~Connection() = default;

void Connection::set_deadline(Clock::time_point deadline) {
    // Example: the timer waits for second 30 and the deadline moves to 60. Nothing is re-armed; at
    // 30 on_timer finds the deadline still ahead and arms for 60. A move to 10 re-arms at once.
    // Clearing the deadline leaves the timer running, and on_timer then does nothing.
    deadline_ = deadline;
    if (deadline == Clock::time_point::max()) return;
    // The timer waits for an earlier point already: when it fires it moves on
    // to the deadline then in force, so a later deadline costs nothing now.
    if (timer_armed_ && timer_at_ <= deadline) return;
    arm_timer(deadline);
}

void Connection::arm_timer(Clock::time_point at) {
    timer_at_ = at;
    timer_armed_ = true;
    timer_.expires_at(at);  // a wait for another point ends as cancelled
    // The handler shares ownership, so the connection lives until the wait ends, and it must
    // itself be held by a shared_ptr.
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
        if (!ec) self->on_timer();
    });
}

void Connection::on_timer() {
    const auto now = Clock::now();
    if (timer_armed_ && now < timer_at_) return;  // an earlier arming, replaced
    timer_armed_ = false;
    if (deadline_ == Clock::time_point::max()) return;
    if (now < deadline_) return arm_timer(deadline_);
    // Past the deadline: the connection closes, ending what waits on it.
    error_code ignored;
    socket_.close(ignored);
}

void Connection::start_read() {
    // Besides keeping to one read, this guard means in_ is not moved or resized below while the
    // socket still writes into it.
    if (reading_ || ended_) return;
    if (begin_ == end_) begin_ = end_ = 0;
    const std::size_t room = parser_ && parser_->is_header_done() && !parser_->is_done() ? kBodyReadRoom : kReadRoom;
    // Example with 4096 bytes of room wanted: in_ holds 4096, begin_ is 3000 and end_ 4000. The
    // 1000 unparsed bytes move to the front, which leaves 3096 free, so in_ then grows to 5096.
    if (in_.size() - end_ < room && begin_ > 0) {
        std::memmove(in_.data(), in_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (in_.size() - end_ < room) in_.resize(end_ + room);
    reading_ = true;
    socket_.async_read_some(asio::buffer(in_.data() + end_, in_.size() - end_),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) { self->on_read(ec, n); });
}

void Connection::on_read(const error_code& ec, std::size_t n) {
    // Cleared before anything is called, as the callback or the waiter may want to start the next
    // read.
    reading_ = false;
    end_ += n;
    if (ec) {
        ended_ = true;
        aborted_ = ec == asio::error::operation_aborted || !socket_.is_open();
    }
    if (watching_) {
        watching_ = false;
        // The callback is moved out before it runs, so that it goes off once and may itself
        // replace on_gone_ without destroying the function being run.
        if (peer_gone() && on_gone_) {
            auto callback = std::move(on_gone_);
            on_gone_ = nullptr;
            callback();
        }
    }
    if (waiter_) {
        // The cancel handler is removed before the waiter is taken, so a later signal cannot reach
        // a wait that is already over.
        if (waiter_slot_.is_connected()) waiter_slot_.clear();
        waiter_slot_ = {};
        take_waiter()();
    }
}

// (Swapped, not assigned: this Asio's move assignment of a type-erased
// handler wraps the source in another one, endlessly.)
Connection::Waiter Connection::take_waiter() {
    Waiter waiter;
    waiter.swap(waiter_);
    return waiter;
}

asio::awaitable<void> Connection::wait_read() {
    // With no read outstanding nothing would wake the waiter, so callers use start_read first. The
    // wait also ends on cancellation, hence each caller looks at the state again in a loop.
    if (!reading_) co_return;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            Waiter(std::move(handler)).swap(waiter_);
            // The slot the type-erased handler forwards its cancellation to.
            auto slot = waiter_.get_cancellation_slot();
            if (slot.is_connected()) {
                // Cancelling the wait leaves the read itself in place; the
                // waiter is completed from a fresh handler, not from inside
                // the cancellation signal.
                waiter_slot_ = slot;
                slot.assign([this](asio::cancellation_type) {
                    if (!waiter_) return;
                    waiter_slot_ = {};
                    asio::post(socket_.get_executor(), [waiter = take_waiter()]() mutable { waiter(); });
                });
            }
        },
        asio::use_awaitable);
}

asio::awaitable<bool> Connection::read_header(std::chrono::milliseconds deadline) {
    set_deadline(Clock::now() + deadline);
    // The parser appends to body_, so the old text must go before the new request is parsed.
    release_body();
    if (!reading_ && begin_ == end_ && in_.size() > kReadRoom) {
        // The room a large body took is not kept for the requests after it.
        begin_ = end_ = 0;
        std::vector<char>(kReadRoom).swap(in_);
    }
    request_.clear();
    parser_.emplace(request_, body_);
    // The body limit applies once a request is admitted; the header is read
    // without it.
    parser_->body_limit(boost::none);
    for (;;) {
        if (end_ > begin_) {
            beast::error_code ec;
            // The parser stops at the end of the header. What follows it in in_, body bytes or a
            // next request, stays there for the later calls.
            const auto used = parser_->put(asio::buffer(in_.data() + begin_, end_ - begin_), ec);
            begin_ += used;
            if (!ec && parser_->is_header_done()) {
                request_.keep_alive_ = parser_->keep_alive();
                co_return true;
            }
            if (ec && ec != bhttp::error::need_more) co_return false;
            if (end_ - begin_ > kHeaderBufferCap) co_return false;
        }
        // Tested after the buffered bytes are parsed, so a request that came whole just before the
        // end of the stream is still served.
        if (ended_) co_return false;
        start_read();
        co_await wait_read();
    }
}

// Already true after read_header for a request without a body, so serve can skip read_body.
bool Connection::body_done() const { return parser_ && parser_->is_done(); }

std::optional<std::uint64_t> Connection::content_length() const {
    if (!parser_) return std::nullopt;
    const auto length = parser_->content_length();
    if (!length) return std::nullopt;
    return *length;
}

asio::awaitable<BodyRead> Connection::read_body(std::size_t limit) {
    parser_->body_limit(limit);
    while (!parser_->is_done()) {
        if (end_ > begin_) {
            beast::error_code ec;
            const auto used = parser_->put(asio::buffer(in_.data() + begin_, end_ - begin_), ec);
            begin_ += used;
            if (ec == bhttp::error::body_limit) co_return BodyRead::too_large;
            if (ec && ec != bhttp::error::need_more) co_return BodyRead::failed;
            // Without an error there may be more to parse in the buffer; only need_more goes on to
            // read.
            if (!ec) continue;
        }
        if (ended_) co_return BodyRead::failed;
        start_read();
        co_await wait_read();
    }
    co_return BodyRead::complete;
}

void Connection::release_body() {
    if (body_.capacity() > kKeptBodyCapacity) {
        // clear() would keep the capacity; swapping with an empty string frees it.
        std::string().swap(body_);
    } else {
        body_.clear();
    }
}

void Connection::watch_peer() {
    watching_ = true;
    if (end_ > begin_) {
        watching_ = false;  // the client has sent more already: not a close
        return;
    }
    if (ended_) {
        watching_ = false;
        // The stream ended before the watch began, so no read will report it: the callback runs
        // right here, inside watch_peer.
        if (peer_gone() && on_gone_) {
            auto callback = std::move(on_gone_);
            on_gone_ = nullptr;
            callback();
        }
        return;
    }
    start_read();
}

asio::awaitable<void> Connection::peer_closed() {
    for (;;) {
        if (ended_) co_return;
        if (end_ > begin_) break;  // more requests, not a close
        // A race this wait has lost may have been decided before it began.
        auto state = co_await asio::this_coro::cancellation_state;
        // A cancelled wait_read ends like a finished one, without an error, so this test is also
        // what stops the loop after a cancel.
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        start_read();
        co_await wait_read();
    }
    // Waits on a timer without an end, so that in a race the other side decides; losing the race
    // cancels it.
    asio::steady_timer forever(socket_.get_executor(), Clock::time_point::max());
    co_await forever.async_wait(kTuple);
}

void Connection::serialize_head(const Response& response, bool keep_alive, bool chunked) {
    out_.clear();
    out_.append(request_.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    append_number(out_, static_cast<unsigned>(response.status));
    out_.push_back(' ');
    const auto reason = bhttp::obsolete_reason(response.status);
    out_.append(reason.data(), reason.size());
    out_.append("\r\n");
    if (!response.content_type.empty()) {
        out_.append("Content-Type: ");
        out_.append(response.content_type);
        out_.append("\r\n");
    }
    for (const auto& [name, value] : response.fields) {
        out_.append(name);
        out_.append(": ");
        out_.append(value);
        out_.append("\r\n");
    }
    // Only a departure from the version's default is announced: HTTP/1.1 stays open unless told
    // otherwise, HTTP/1.0 closes unless told otherwise.
    if (request_.version() >= 11 && !keep_alive) out_.append("Connection: close\r\n");
    if (request_.version() < 11 && keep_alive) out_.append("Connection: keep-alive\r\n");
    if (chunked) {
        out_.append("Transfer-Encoding: chunked\r\n");
    } else if (!has_no_body(response.status)) {
        out_.append("Content-Length: ");
        append_number(out_, response.body.size());
        out_.append("\r\n");
    }
    out_.append("\r\n");
}

asio::awaitable<bool> Connection::send(std::string_view head, std::string_view body,
                                       std::chrono::milliseconds write_idle) {
    const std::size_t total = head.size() + body.size();
    std::size_t done = 0;
    bool ok = true;
    // A write may take only part. With a head of 100 bytes and a body of 5000, a first write of
    // 300 leaves done at 300, and the next one starts at body byte 200. Each round sets a new
    // deadline, so write_idle limits a stall and not the whole answer. Both views must stay valid
    // until the end.
    while (done < total) {
        set_deadline(Clock::now() + write_idle);
        std::array<asio::const_buffer, 2> buffers;
        if (done < head.size()) {
            buffers = {asio::buffer(head.substr(done)), asio::buffer(body)};
        } else {
            buffers = {asio::buffer(body.substr(done - head.size())), asio::const_buffer()};
        }
        auto [ec, n] = co_await socket_.async_write_some(buffers, kTuple);
        if (ec) {
            ok = false;
            break;
        }
        done += n;
    }
    set_deadline(Clock::time_point::max());
    co_return ok;
}

asio::awaitable<bool> Connection::write(const Response& response, bool keep_alive,
                                        std::chrono::milliseconds write_idle) {
    serialize_head(response, keep_alive, false);
    const std::string_view body = has_no_body(response.status) ? std::string_view() : std::string_view(response.body);
    if (body.size() <= kReadRoom) {
        // One buffer: small answers leave in one piece.
        out_.append(body);
        co_return co_await send(out_, {}, write_idle);
    }
    co_return co_await send(out_, body, write_idle);
}

asio::awaitable<bool> Connection::write_chunked_head(const Response& response, bool keep_alive,
                                                     std::chrono::milliseconds write_idle) {
    serialize_head(response, keep_alive, true);
    co_return co_await send(out_, {}, write_idle);
}

asio::awaitable<bool> Connection::write_chunk(std::string_view data, std::chrono::milliseconds write_idle) {
    out_.clear();
    // The size line is hexadecimal: 13 bytes of data give "d". Empty data would come out as the
    // last chunk and end the answer, so callers must pass some text.
    append_number(out_, data.size(), 16);
    out_.append("\r\n");
    out_.append(data);
    out_.append("\r\n");
    co_return co_await send(out_, {}, write_idle);
}

asio::awaitable<bool> Connection::write_last_chunk(std::chrono::milliseconds write_idle) {
    out_.assign("0\r\n\r\n");
    co_return co_await send(out_, {}, write_idle);
}

asio::awaitable<void> Connection::linger_and_close() {
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    set_deadline(Clock::now() + kLingerTime);
    for (std::size_t total = 0; total < kLingerBytes;) {
        // Only the count matters here. If a read is still outstanding, its bytes land at the old
        // position, but end_ grows from 0 by their number. When the time is up the timer closes
        // the socket, the read fails and ended_ stops the loop.
        total += end_ - begin_;
        begin_ = end_ = 0;
        if (ended_) break;
        start_read();
        co_await wait_read();
    }
    close();
}

void Connection::close() {
    timer_armed_ = false;
    timer_.cancel();
    error_code ignored;
    socket_.close(ignored);
}

// A read ended this way sets ended_ and aborted_: the connection reads no more, and peer_gone
// stays false.
void Connection::cancel() {
    error_code ignored;
    socket_.cancel(ignored);
}

void Connection::shutdown_both() {
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

}  // namespace mcp_protocol::http
