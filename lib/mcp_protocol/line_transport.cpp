#include "mcp_protocol/line_transport.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp_protocol/batch.hpp"
#include "mcp_protocol/session.hpp"
#include "runtime/notifier.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/select.hpp"

namespace mcp_protocol {

namespace {

// Answers wait here in the order they were made; one writer at a time takes
// them, so two messages never interleave on the stream. An answer made while
// nothing is being written goes out at once with a write that does not wait
// (while the reader takes the lines of one read, the answers they make wait
// for its end and go out together); what the stream does not take then is
// left to the write loop. A client that stops reading cannot make it grow
// without bound: past `max_queued_bytes` (beyond the one message that is
// always let through) it overflows, which ends the session.
struct Outbox {
    Outbox(std::size_t cap, std::weak_ptr<ByteStream> stream) : max_queued_bytes(cap), stream(std::move(stream)) {}

    const std::size_t max_queued_bytes;
    const std::weak_ptr<ByteStream> stream;
    std::mutex mutex;
    std::list<std::string> lines;   // a list: empty, it holds no memory
    std::size_t front_written = 0;  // bytes of lines.front() already out
    std::size_t queued_bytes = 0;   // pushed and not yet written
    bool writing = false;           // a write holds the stream
    bool held = false;              // the reader is taking the lines of one read
    rt::Notifier changed;
    rt::CancellationToken overflowed;

    void push(std::string line) {
        line += '\n';
        bool now;
        {
            std::lock_guard hold(mutex);
            if (queued_bytes > 0 && queued_bytes + line.size() > max_queued_bytes) {
                overflowed.cancel();
                return;
            }
            queued_bytes += line.size();
            lines.push_back(std::move(line));
            now = !held;
        }
        if (now) write_now();
    }

    void hold_answers() {
        std::lock_guard hold(mutex);
        held = true;
    }

    void release_answers() {
        {
            std::lock_guard hold(mutex);
            held = false;
        }
        write_now();
    }

    // Writes what the stream takes now; wakes the write loop for the rest.
    void write_now() {
        constexpr std::size_t kMaxLines = 64;
        std::array<boost::asio::const_buffer, kMaxLines> buffers;
        std::size_t count = 0;
        {
            std::lock_guard hold(mutex);
            if (writing || lines.empty()) return;  // the writer of the moment takes them
            writing = true;
            for (const std::string& line : lines) {
                const std::size_t skip = count == 0 ? front_written : 0;
                buffers[count++] = boost::asio::buffer(line.data() + skip, line.size() - skip);
                if (count == kMaxLines) break;
            }
        }
        std::size_t n = 0;
        if (auto open = stream.lock()) n = open->try_write(std::span(buffers.data(), count));
        {
            std::lock_guard hold(mutex);
            writing = false;
            queued_bytes -= n;
            while (n > 0) {
                const std::size_t left = lines.front().size() - front_written;
                if (n < left) {
                    front_written += n;
                    break;
                }
                n -= left;
                lines.pop_front();
                front_written = 0;
            }
            if (lines.empty()) return;
        }
        changed.notify_waiters();
    }

    // For the write loop: the lines to write, the first from `offset`, once
    // no other write holds the stream; empty when there is nothing to take.
    std::list<std::string> take(std::size_t& offset) {
        std::lock_guard hold(mutex);
        std::list<std::string> batch;
        if (writing) return batch;
        batch.swap(lines);
        offset = std::exchange(front_written, 0);
        writing = !batch.empty();
        return batch;
    }

    void written(std::size_t bytes) {
        std::lock_guard hold(mutex);
        queued_bytes -= bytes;
    }

    void taken_written() {
        std::lock_guard hold(mutex);
        writing = false;
    }
};

// What the write deadline looks at: a count that moves when a slice of an
// answer starts or finishes, and whether one is being written. Only counters,
// so that a write costs nothing extra.
struct WriteProgress {
    std::atomic<std::uint64_t> steps{0};
    std::atomic<bool> writing{false};
};

boost::asio::awaitable<void> write_loop(ByteStream& stream, std::shared_ptr<Outbox> outbox,
                                        std::shared_ptr<WriteProgress> progress) {
    for (;;) {
        auto waiter = outbox->changed.arm();
        std::size_t offset = 0;
        std::list<std::string> batch = outbox->take(offset);
        if (batch.empty()) {
            co_await waiter.wait();
            continue;
        }
        while (!batch.empty()) {
            const std::string& line = batch.front();
            for (std::size_t at = offset; at < line.size();) {
                const std::size_t n = std::min(kWriteSliceBytes, line.size() - at);
                ++progress->steps;
                progress->writing = true;
                co_await stream.write_all(boost::asio::buffer(line.data() + at, n));
                progress->writing = false;
                ++progress->steps;
                at += n;
            }
            outbox->written(line.size() - offset);
            offset = 0;
            batch.pop_front();
        }
        outbox->taken_written();
    }
}

// Completes when one slice of an answer has waited a whole `write_idle` (and
// at most two) without being taken: the client reads nothing.
boost::asio::awaitable<void> watch_writes(std::shared_ptr<WriteProgress> progress,
                                          std::chrono::milliseconds write_idle) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    std::uint64_t seen = progress->steps;
    for (;;) {
        timer.expires_after(write_idle);
        co_await timer.async_wait(boost::asio::use_awaitable);
        const std::uint64_t now = progress->steps;
        if (progress->writing && now == seen) co_return;
        seen = now;
    }
}

boost::asio::awaitable<void> answer_request(Exchange exchange, std::shared_ptr<Outbox> outbox) {
    if (auto response = co_await exchange.answer_text()) outbox->push(std::move(*response));
}

boost::asio::awaitable<void> answer_batch(BatchExchange batch, std::shared_ptr<Outbox> outbox) {
    if (auto responses = co_await batch.answer()) outbox->push(encode_compact(*responses));
}

struct Reader {
    ByteStream& stream;
    ServerSession& session;
    std::shared_ptr<Outbox> outbox;
    rt::TaskSet& requests;
    std::size_t max_line_bytes;
    // Refers to session_main's sender; emptied once readiness has been reported.
    std::optional<rt::oneshot::Sender<bool>>& init;

    boost::asio::awaitable<void> take_line(std::string& line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) co_return;
        Json value = Json::parse(line, nullptr, false);
        if (value.is_array()) {
            BatchExchange batch = accept_batch(session, value);
            requests.discard_finished();
            requests.spawn(answer_batch(std::move(batch), outbox));
            co_return;
        }
        // Text that is not JSON is decoded once more, for its -32700 answer.
        Exchange exchange = value.is_discarded() ? session.accept_text(line) : session.accept(std::move(value));
        if (init && session.init_state() == InitState::ready) {
            init->send(true);
            init.reset();
        }
        if (exchange.is_immediate()) {
            if (auto response = co_await exchange.answer_text()) outbox->push(std::move(*response));
        } else {
            requests.discard_finished();
            requests.spawn(answer_request(std::move(exchange), outbox));
        }
    }

    boost::asio::awaitable<LineSessionEnd> run() {
        // Small while the peer is quiet, so an idle session holds little;
        // doubled while reads fill it, back to small after a short read.
        constexpr std::size_t kSmallChunk = 1024;
        constexpr std::size_t kLargeChunk = 256 * 1024;
        std::vector<char> chunk(kSmallChunk);
        std::string line;
        bool skipping = false;  // inside a line over the limit, up to its "\n"
        for (std::size_t n = 0;;) {
            if (n == chunk.size() && chunk.size() < kLargeChunk) {
                chunk = std::vector<char>(chunk.size() * 2);
            } else if (n < kSmallChunk && chunk.size() > kSmallChunk) {
                chunk = std::vector<char>(kSmallChunk);
            }
            try {
                n = co_await stream.read_some(boost::asio::buffer(chunk));
            } catch (const boost::system::system_error& failure) {
                if (failure.code() == boost::asio::error::operation_aborted) throw;
                co_return LineSessionEnd::io_error;
            }
            // A last line without its "\n" is not a message.
            if (n == 0) co_return LineSessionEnd::end_of_stream;
            // The answers made while this read's lines are taken go out in one write.
            outbox->hold_answers();
            std::size_t pos = 0;
            while (pos < n) {
                const char* start = chunk.data() + pos;
                const char* newline = static_cast<const char*>(std::memchr(start, '\n', n - pos));
                const std::size_t length = newline ? static_cast<std::size_t>(newline - start) : n - pos;
                if (!skipping) {
                    // The limit counts the "\n" once it is there.
                    if (line.size() + length + (newline ? 1 : 0) > max_line_bytes) {
                        skipping = true;
                        line.clear();
                        line.shrink_to_fit();
                    } else {
                        line.append(start, length);
                    }
                }
                if (!newline) break;
                pos += length + 1;
                if (!skipping) co_await take_line(line);
                skipping = false;
                line.clear();
                if (line.capacity() > kLargeChunk) line.shrink_to_fit();  // after a large message
            }
            outbox->release_answers();
        }
    }
};

boost::asio::awaitable<LineSessionEnd> session_main(std::shared_ptr<ByteStream> stream,
                                                    std::shared_ptr<Handler> handler, rt::CancellationToken cancel,
                                                    LineSessionOptions options,
                                                    std::optional<rt::oneshot::Sender<bool>> init) {
    ServerSession session(std::move(handler));
    // Answers may be made after the session is over; they then find no stream.
    auto outbox = std::make_shared<Outbox>(options.max_queued_bytes, stream);
    // Requests run beside the session, on its own executor.
    rt::TaskSet requests(co_await boost::asio::this_coro::executor);
    Reader reader{*stream, session, outbox, requests, options.max_line_bytes, init};

    LineSessionEnd end = LineSessionEnd::io_error;
    try {
        auto progress = std::make_shared<WriteProgress>();
        auto winner =
            co_await rt::select_random(cancel.cancelled(), reader.run(), write_loop(*stream, outbox, progress),
                                       outbox->overflowed.cancelled(), watch_writes(progress, options.write_idle));
        if (winner.index() == 0) {
            end = LineSessionEnd::cancelled;
        } else if (winner.index() == 1) {
            end = std::get<1>(winner);
        } else if (winner.index() >= 3) {
            end = LineSessionEnd::slow_reader;
        }
    } catch (const boost::system::system_error& failure) {
        if (failure.code() == boost::asio::error::operation_aborted) {
            session.cancel_all();
            stream->close();
            throw;
        }
        end = LineSessionEnd::io_error;  // a failed write
    }
    // The conversation is over: its requests are dropped and have unwound
    // before the stream closes.
    session.cancel_all();
    requests.abort_all();
    while (co_await requests.next_finished()) {
    }
    stream->close();
    co_return end;
}

}  // namespace

RunningLineSession::RunningLineSession(rt::TaskHandle<LineSessionEnd> task) : task_(std::move(task)) {}

RunningLineSession::~RunningLineSession() { task_.abort(); }

bool RunningLineSession::is_finished() const { return task_.is_finished(); }

boost::asio::awaitable<LineSessionEnd> RunningLineSession::wait() {
    auto outcome = co_await task_.join();
    // A session that returned reports its own reason, an aborted one counts as cancelled, and one
    // that ended by an exception as an I/O error.
    if (outcome.returned() && outcome.value) co_return *outcome.value;
    co_return outcome.aborted() ? LineSessionEnd::cancelled : LineSessionEnd::io_error;
}

boost::asio::awaitable<LineSessionStart> serve_line_session(std::unique_ptr<ByteStream> stream,
                                                            std::shared_ptr<Handler> handler,
                                                            rt::CancellationToken cancel, LineSessionOptions options) {
    auto [ready_sender, ready] = rt::oneshot::channel<bool>();
    // The session stays on the caller's executor (the one that drives its stream).
    RunningLineSession running(
        rt::spawn(co_await boost::asio::this_coro::executor,
                  session_main(std::shared_ptr<ByteStream>(std::move(stream)), std::move(handler), std::move(cancel),
                               options, std::move(ready_sender))));
    // `running` ends the session if this wait is abandoned.
    if (co_await ready.recv()) co_return LineSessionStart{std::move(running), LineSessionEnd::end_of_stream};
    LineSessionEnd failure = co_await running.wait();
    co_return LineSessionStart{std::nullopt, failure};
}

boost::asio::awaitable<LineSessionEnd> run_line_session(std::unique_ptr<ByteStream> stream,
                                                        std::shared_ptr<Handler> handler, rt::CancellationToken cancel,
                                                        LineSessionOptions options) {
    LineSessionStart start =
        co_await serve_line_session(std::move(stream), std::move(handler), std::move(cancel), options);
    if (!start.session) co_return start.failure;
    co_return co_await start.session->wait();
}

}  // namespace mcp_protocol
