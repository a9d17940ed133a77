/*
 * Runs the byte reader and writer over a pipe, a regular file and a pseudo-terminal. Each test
 * hands a descriptor to the platform library, spawns a coroutine that reads or writes, and drives
 * it by running the io_context until no work is left. A context that has run dry must be restarted
 * before it can run again, so restart() comes between two runs. A read of size zero without an
 * error marks the end.
 */
#include "platform/std_streams.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

namespace asio = boost::asio;

namespace {

// Runs io itself and leaves it restarted, so the caller must not have it running already. A read
// error is thrown inside the coroutine and comes out of task.get().
std::string read_all(asio::io_context& io, platform::ByteReader& reader) {
    auto task = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::string> {
            std::string all;
            std::array<char, 7> buffer;  // small on purpose: several reads
            for (;;) {
                auto r = co_await reader.read_some(buffer);
                if (r.error) throw std::runtime_error(r.error->text);
                if (r.size == 0) co_return all;
                // Only the first r.size characters belong to this read; the rest may be left over
                // from the one before.
                all.append(buffer.data(), r.size);
            }
        },
        asio::use_future);
    io.run();
    io.restart();
    return task.get();
}

TEST(StdStreams, PipeReaderAndWriterCarryBytesToTheEnd) {
    asio::io_context io;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto reader = platform::fd_reader(fds[0], io.get_executor());
    auto writer = platform::fd_writer(fds[1], io.get_executor());
    // These 30 bytes fit in the pipe's buffer, so the writer can finish in the first run() before
    // anything is read. Reading them back 7 at a time takes at least five reads.
    const std::string text = "{\"jsonrpc\":\"2.0\"}\nsecond line\n";
    auto written = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::size_t> {
            std::size_t done = 0;
            while (done < text.size()) {
                // A write may take only part of the span, so each round offers what is left from
                // done onwards.
                auto w = co_await writer->write_some(std::span<const char>(text.data() + done, text.size() - done));
                if (w.error) co_return done;
                done += w.size;
            }
            writer.reset();  // closes the write end: the reader meets the end
            co_return done;
        },
        asio::use_future);
    io.run();
    io.restart();
    EXPECT_EQ(written.get(), text.size());
    EXPECT_EQ(read_all(io, *reader), text);
}

TEST(StdStreams, RegularFileIsReadToTheEnd) {
    char name[] = "/tmp/kt-stdin-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string text(20000, 'z');
    // The write leaves the offset at the end of the file, so it is moved back before reading. The
    // file lives on without its name while fd is open.
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::lseek(fd, 0, SEEK_SET);
    ::unlink(name);
    asio::io_context io;
    // epoll does not take regular files, so readiness as used for pipes cannot serve here.
    auto reader = platform::fd_reader(fd, io.get_executor());
    EXPECT_EQ(read_all(io, *reader), text);
}

// A terminal cannot be driven by the reactor; its reads run on a thread, and a
// read abandoned by a select must end at once and lose no byte.
TEST(StdStreams, TerminalReadIsCancellableAndKeepsLateBytes) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);

    asio::io_context io;
    auto reader = platform::fd_reader(slave, io.get_executor());
    using namespace asio::experimental::awaitable_operators;
    auto first = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<int> {
            std::array<char, 64> buffer;
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
            // The || operator cancels the loser and waits for it to finish, so run() returns only
            // if the abandoned read really ends. Index 0 is the read and 1 the timer.
            auto winner = co_await (reader->read_some(buffer) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
            co_return static_cast<int>(winner.index());
        },
        asio::use_future);
    io.run();
    io.restart();
    ASSERT_EQ(first.get(), 1) << "the timer should win over a terminal with no input";

    // In its default line mode a terminal hands over input at the newline, so the ten bytes arrive
    // together.
    ASSERT_EQ(::write(master, "late line\n", 10), 10);
    auto second = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::string> {
            std::array<char, 64> buffer;
            // The first buffer went with its coroutine, so bytes that came after the cancelled
            // read must still reach this new one.
            auto r = co_await reader->read_some(buffer);
            co_return std::string(buffer.data(), r.size);
        },
        asio::use_future);
    io.run();
    EXPECT_EQ(second.get(), "late line\n");
    ::close(master);
}

}  // namespace
