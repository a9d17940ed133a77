#include "mcp_protocol/line_transport.hpp"

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "mcp_protocol/session.hpp"
#include "runtime/notifier.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/select.hpp"

namespace mcp_protocol {

namespace {

// Answers wait here in the order they were made; one writer drains them, so
// two messages never interleave on the stream.
struct Outbox {
    std::mutex mutex;
    std::deque<std::string> lines;
    rt::Notifier changed;

    void push(std::string text) {
        text += '\n';
        {
            std::lock_guard hold(mutex);
            lines.push_back(std::move(text));
        }
        changed.notify_waiters();
    }
};

boost::asio::awaitable<void> write_loop(ByteStream& stream, std::shared_ptr<Outbox> outbox) {
    for (;;) {
        auto waiter = outbox->changed.arm();
        std::deque<std::string> batch;
        {
            std::lock_guard hold(outbox->mutex);
            batch.swap(outbox->lines);
        }
        if (batch.empty()) {
            co_await waiter.wait();
            continue;
        }
        for (const std::string& line : batch) co_await stream.write_all(boost::asio::buffer(line));
    }
}

boost::asio::awaitable<void> answer_request(Exchange exchange, std::shared_ptr<Outbox> outbox) {
    if (auto response = co_await exchange.answer_text()) outbox->push(std::move(*response));
}

struct Reader {
    ByteStream& stream;
    ServerSession& session;
    std::shared_ptr<Outbox> outbox;
    rt::TaskSet& requests;
    std::size_t max_line_bytes;
    std::optional<rt::oneshot::Sender<bool>>& init;

    boost::asio::awaitable<void> take_line(std::string& line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) co_return;
        Exchange exchange = session.accept_text(line);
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
        std::vector<char> chunk(64 * 1024);
        std::string line;
        bool skipping = false;  // inside a line over the limit, up to its "\n"
        for (;;) {
            std::size_t n = 0;
            try {
                n = co_await stream.read_some(boost::asio::buffer(chunk));
            } catch (const boost::system::system_error& failure) {
                if (failure.code() == boost::asio::error::operation_aborted) throw;
                co_return LineSessionEnd::io_error;
            }
            // A last line without its "\n" is not a message.
            if (n == 0) co_return LineSessionEnd::end_of_stream;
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
            }
        }
    }
};

boost::asio::awaitable<LineSessionEnd> session_main(std::unique_ptr<ByteStream> stream,
                                                    std::shared_ptr<Handler> handler, rt::CancellationToken cancel,
                                                    LineSessionOptions options,
                                                    std::optional<rt::oneshot::Sender<bool>> init) {
    ServerSession session(std::move(handler));
    auto outbox = std::make_shared<Outbox>();
    // Requests run beside the session, on its own executor.
    rt::TaskSet requests(co_await boost::asio::this_coro::executor);
    Reader reader{*stream, session, outbox, requests, options.max_line_bytes, init};

    LineSessionEnd end = LineSessionEnd::io_error;
    try {
        auto winner = co_await rt::select_random(cancel.cancelled(), reader.run(), write_loop(*stream, outbox));
        if (winner.index() == 0) {
            end = LineSessionEnd::cancelled;
        } else if (winner.index() == 1) {
            end = std::get<1>(winner);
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
    if (outcome.returned() && outcome.value) co_return *outcome.value;
    co_return outcome.aborted() ? LineSessionEnd::cancelled : LineSessionEnd::io_error;
}

boost::asio::awaitable<LineSessionStart> serve_line_session(std::unique_ptr<ByteStream> stream,
                                                            std::shared_ptr<Handler> handler,
                                                            rt::CancellationToken cancel,
                                                            LineSessionOptions options) {
    auto [ready_sender, ready] = rt::oneshot::channel<bool>();
    // The session stays on the caller's executor (the one that drives its stream).
    RunningLineSession running(rt::spawn(
        co_await boost::asio::this_coro::executor,
        session_main(std::move(stream), std::move(handler), std::move(cancel), options, std::move(ready_sender))));
    // `running` ends the session if this wait is abandoned.
    if (co_await ready.recv()) co_return LineSessionStart{std::move(running), LineSessionEnd::end_of_stream};
    LineSessionEnd failure = co_await running.wait();
    co_return LineSessionStart{std::nullopt, failure};
}

boost::asio::awaitable<LineSessionEnd> run_line_session(std::unique_ptr<ByteStream> stream,
                                                        std::shared_ptr<Handler> handler,
                                                        rt::CancellationToken cancel, LineSessionOptions options) {
    LineSessionStart start = co_await serve_line_session(std::move(stream), std::move(handler), std::move(cancel), options);
    if (!start.session) co_return start.failure;
    co_return co_await start.session->wait();
}

}  // namespace mcp_protocol
