#include "mcp_pipe/stdio_proxy.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <vector>
#include <memory>

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp_pipe/pipe_name.hpp"
#include "platform/dirs.hpp"
#include "platform/local_socket.hpp"
#include "platform/private_file.hpp"
#include "platform/process.hpp"
#include "platform/std_streams.hpp"
#include "platform/text.hpp"

namespace mcp_pipe {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::IoOutcome;
using platform::OsError;

namespace {

ProxyError os_failure(const OsError& error) { return ProxyError{ProxyErrorKind::os, error.text, error.code}; }

ProxyError own_failure(ProxyErrorKind kind, std::string_view text) { return ProxyError{kind, std::string(text), 0}; }

// Whether the off-switch marker exists; a missing file or directory is "no".
platform::Result<bool> marker_present(const fs::path& marker) {
    auto present = platform::path_exists(marker);
    if (!present && present.error().code == ENOTDIR) return false;
    return present;
}

// The token file's trimmed text; nullopt for any failure to read it as UTF-8
// (missing, unreadable, not a small regular file), which counts as no token yet.
std::optional<std::string> read_token(const fs::path& token_path) {
    auto text = platform::read_small_regular_file(token_path);
    if (!text || !platform::is_valid_utf8(text.value())) return std::nullopt;
    return std::string(platform::trim_white_space(text.value()));
}

class SocketReader final : public platform::ByteReader {
public:
    explicit SocketReader(platform::LocalSocket& s) : s_(s) {}
    asio::awaitable<IoOutcome> read_some(std::span<char> buffer) override {
        auto [ec, n] = co_await s_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                   asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::eof) co_return IoOutcome{};
        if (ec)
            co_return IoOutcome{0, OsError::from_errno(ec == asio::error::operation_aborted ? ECANCELED : ec.value())};
        co_return IoOutcome{n, std::nullopt};
    }

private:
    platform::LocalSocket& s_;
};

class SocketWriter final : public platform::ByteWriter {
public:
    explicit SocketWriter(platform::LocalSocket& s) : s_(s) {}
    asio::awaitable<IoOutcome> write_some(std::span<const char> data) override {
        auto [ec, n] =
            co_await s_.async_write_some(asio::buffer(data.data(), data.size()), asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return IoOutcome{0, OsError::from_errno(ec == asio::error::operation_aborted ? ECANCELED : ec.value())};
        co_return IoOutcome{n, std::nullopt};
    }
    // Socket writes go straight to the kernel; nothing is held back here.
    asio::awaitable<std::optional<OsError>> flush() override { co_return std::nullopt; }

private:
    platform::LocalSocket& s_;
};

// One direction of the relay, in pieces of at most 8,192 bytes.
asio::awaitable<std::optional<ProxyError>> copy_stream(platform::ByteReader& source,
                                                       platform::ByteWriter& destination) {
    std::array<char, 8192> buffer;
    for (;;) {
        IoOutcome read = co_await source.read_some(buffer);
        if (read.error) co_return os_failure(*read.error);
        if (read.size == 0) {
            if (auto e = co_await destination.flush()) co_return os_failure(*e);
            co_return std::nullopt;
        }
        std::size_t written = 0;
        while (written < read.size) {
            IoOutcome w =
                co_await destination.write_some(std::span<const char>(buffer.data() + written, read.size - written));
            if (w.error) co_return os_failure(*w.error);
            if (w.size == 0) co_return own_failure(ProxyErrorKind::write_zero, kWriteZeroText);
            written += w.size;
        }
        // The readers keep nothing buffered, so the source has nothing more for
        // the moment: pass the data on before waiting for more.
        if (auto e = co_await destination.flush()) co_return os_failure(*e);
    }
}

// What one step of a pump moves at most: a pipe's whole default capacity.
constexpr std::size_t kPumpBytes = 64 * 1024;

ProxyError wait_failure(const boost::system::error_code& ec) {
    return os_failure(OsError::from_errno(ec == asio::error::operation_aborted ? ECANCELED : ec.value()));
}

// One direction between two descriptors the reactor can wait on: wait until
// the source has bytes, then move them, inside the kernel when one end is a
// pipe (no copy through this process), else through a buffer; wait for the
// destination when it is full. Ends at the source's end.
template <class Source, class Destination>
asio::awaitable<std::optional<ProxyError>> pump(Source& source, Destination& destination) {
    const int from = source.native_handle();
    const int to = destination.native_handle();
    const bool in_kernel = platform::is_pipe(from) || platform::is_pipe(to);
    std::vector<char> buffer(in_kernel ? 0 : kPumpBytes);
    auto destination_takes_more = [&]() -> asio::awaitable<std::optional<ProxyError>> {
        auto [ec] = co_await destination.async_wait(Destination::wait_write, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return wait_failure(ec);
        co_return std::nullopt;
    };
    for (;;) {
        auto [ec] = co_await source.async_wait(Source::wait_read, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return wait_failure(ec);
        if (in_kernel) {
            IoOutcome moved = platform::splice_now(from, to, kPumpBytes);
            if (moved.error && moved.error->code == EAGAIN) {
                // The source had bytes, so the destination is full.
                if (auto failed = co_await destination_takes_more()) co_return failed;
                continue;
            }
            if (moved.error) co_return os_failure(*moved.error);
            if (moved.size == 0) co_return std::nullopt;
            continue;
        }
        IoOutcome read = platform::read_now(from, buffer);
        if (read.error && read.error->code == EAGAIN) continue;
        if (read.error) co_return os_failure(*read.error);
        if (read.size == 0) co_return std::nullopt;
        for (std::size_t written = 0; written < read.size;) {
            IoOutcome w = platform::write_now(to, std::span<const char>(buffer.data() + written, read.size - written));
            if (w.error && w.error->code == EAGAIN) {
                if (auto failed = co_await destination_takes_more()) co_return failed;
                continue;
            }
            if (w.error) co_return os_failure(*w.error);
            if (w.size == 0) co_return own_failure(ProxyErrorKind::write_zero, kWriteZeroText);
            written += w.size;
        }
    }
}

// Standard input and output as descriptors the reactor waits on, when both
// are pipes or sockets; nullopt for anything else (a file, a terminal).
struct ReactorStdio {
    asio::posix::stream_descriptor input;
    asio::posix::stream_descriptor output;
};

std::optional<ReactorStdio> reactor_stdio(const asio::any_io_executor& ex) {
    if (!platform::is_reactor_capable(STDIN_FILENO) || !platform::is_reactor_capable(STDOUT_FILENO)) {
        return std::nullopt;
    }
    const int in = platform::duplicate_close_on_exec(STDIN_FILENO);
    const int out = platform::duplicate_close_on_exec(STDOUT_FILENO);
    if (in < 0 || out < 0) {
        if (in >= 0) asio::posix::stream_descriptor(ex, in).close();
        if (out >= 0) asio::posix::stream_descriptor(ex, out).close();
        return std::nullopt;
    }
    ReactorStdio stdio{asio::posix::stream_descriptor(ex, in), asio::posix::stream_descriptor(ex, out)};
    // As the reactor's own reads and writes would: the steps never block.
    boost::system::error_code ignored;
    stdio.input.non_blocking(true, ignored);
    stdio.output.non_blocking(true, ignored);
    return stdio;
}

// Both directions at once; the first to end decides and the other is dropped.
asio::awaitable<std::optional<ProxyError>> relay(std::unique_ptr<platform::LocalSocket> socket) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    if (auto stdio = reactor_stdio(ex)) {
        auto first = co_await (pump(stdio->input, *socket) || pump(*socket, stdio->output));
        co_return std::visit([](auto& r) { return r; }, first);
    }
    auto input = platform::standard_input(ex);
    auto output = platform::standard_output(ex);
    SocketReader from_pipe(*socket);
    SocketWriter to_pipe(*socket);
    auto first = co_await (copy_stream(*input, to_pipe) || copy_stream(from_pipe, *output));
    co_return std::visit([](auto& r) { return r; }, first);
}

std::optional<ProxyError> launch_desktop(const ProxySettings& settings) {
    fs::path program;
    if (settings.launch_program) {
        program = *settings.launch_program;
    } else {
        auto exe = platform::executable_path();
        if (!exe) return os_failure(exe.error());
        program = exe.value();
    }
    // No arguments are passed, so a relaunch of the running executable does not carry --mcp-stdio
    // along.
    if (auto error = platform::spawn_detached(program, {})) return os_failure(*error);
    return std::nullopt;
}

}  // namespace

DataDirOutcome desktop_data_dir() {
    if (const char* dir = std::getenv("KINETROPE_DESKTOP_DATA_DIR")) return {fs::path(dir), std::nullopt};
    if (auto roaming = platform::roaming_data_dir()) return {*roaming / "com.kinetrope.desktop", std::nullopt};
    return {std::nullopt, own_failure(ProxyErrorKind::not_found, kNoDataDirText)};
}

asio::awaitable<std::optional<ProxyError>> run_stdio_proxy(ProxySettings settings) {
    DataDirOutcome data_dir = desktop_data_dir();
    if (!data_dir.dir) co_return data_dir.error;
    const fs::path token_path = *data_dir.dir / "mcp-token";
    const fs::path marker_path = *data_dir.dir / "mcp-disabled";
    // Fixed once before the loop, so time spent on busy listeners and on waiting for the launch
    // counts against the same limit.
    const auto deadline = Clock::now() + settings.deadline;
    bool launched = false;

    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex);
    // The wait's error comes back as a value and is ignored. The lambda refers to this coroutine's
    // locals, so it must be awaited before they go.
    auto pause = [&]() -> asio::awaitable<void> {
        timer.expires_after(settings.retry_interval);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    };

    for (;;) {
        // Checked on each pass, before any connection or launch, so switching MCP off during the
        // wait ends the run.
        auto marker = marker_present(marker_path);
        if (!marker) co_return os_failure(marker.error());
        if (marker.value()) co_return own_failure(ProxyErrorKind::permission_denied, kDisabledText);

        // Read afresh on each pass: a token written or replaced while waiting changes the socket
        // path to try.
        if (auto token = read_token(token_path)) {
            auto socket_path = platform::local_socket_path(pipe_name_for_token(*token));
            if (!socket_path) co_return os_failure(socket_path.error());
            auto connection = platform::connect_local(socket_path.value(), ex);
            if (connection.ok()) {
                // Both copies on one strand: the socket is shared by its two halves.
                co_return co_await asio::co_spawn(asio::make_strand(ex), relay(std::move(connection.socket)),
                                                  asio::use_awaitable);
            }
            const auto& failure = connection.error;
            if (failure.kind == platform::ConnectFailure::busy && Clock::now() < deadline) {
                co_await pause();
                continue;  // every listener busy: wait, but never launch for it
            }
            // A busy endpoint past the deadline also ends here, with its own system error rather
            // than the timed-out text. Only not_found goes on to the launch.
            if (failure.kind != platform::ConnectFailure::not_found) co_return os_failure(failure.error);
        }

        // Not ready: no token, or no endpoint under its name.
        if (Clock::now() >= deadline) co_return own_failure(ProxyErrorKind::timed_out, kTimedOutText);
        // The deadline is tested first, so a run with a deadline of zero still tries to connect
        // once but launches nothing.
        if (!launched) {
            if (auto error = launch_desktop(settings)) co_return error;
            launched = true;
        }
        // Gives the app time to start. With the default 100 ms interval and 10,000 ms deadline
        // there are roughly a hundred tries at most.
        co_await pause();
    }
}

}  // namespace mcp_pipe
