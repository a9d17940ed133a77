// The line framing of the socket door: bytes arrive in chunks of any size; the
// transport answers exactly what the engine answers for the lines a reference
// framing finds (split at "\n", one "\r" dropped, empty lines skipped, lines
// over the limit skipped whole, a last line without "\n" dropped), and every
// write is one whole line.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "check.hpp"
#include "fuzz_handler.hpp"
#include "mcp_protocol/batch.hpp"
#include "mcp_protocol/line_transport.hpp"
#include "mcp_protocol/session.hpp"
#include "runtime/notifier.hpp"
#include "runtime/task.hpp"
#include "runtime/time.hpp"

namespace {

constexpr std::size_t kLineLimit = 96;  // small, so inputs reach it

std::vector<std::string> reference_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    for (;;) {
        const auto nl = bytes.find('\n');
        if (nl == std::string_view::npos) return lines;
        std::string line(bytes.substr(0, nl));
        bytes.remove_prefix(nl + 1);
        if (line.size() + 1 > kLineLimit) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
    }
}

// What the transport wrote; it outlives the stream, which the session owns.
struct Written {
    std::mutex mutex;
    std::vector<std::string> lines;
    rt::Notifier changed;
};

// Hands out the input in the chunk sizes chosen, then ends the stream once
// `expected` answer lines are written (or after a generous bound, which the
// checks then report as lost answers).
class ScriptedStream final : public mcp_protocol::ByteStream {
public:
    ScriptedStream(std::string bytes, std::vector<std::size_t> chunks, std::size_t expected,
                   std::shared_ptr<Written> written)
        : bytes_(std::move(bytes)), chunks_(std::move(chunks)), expected_(expected), written_(std::move(written)) {}

    boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer) override {
        if (offset_ < bytes_.size()) {
            std::size_t n = next_chunk_ < chunks_.size() ? chunks_[next_chunk_++] : bytes_.size();
            n = std::min({n, bytes_.size() - offset_, buffer.size()});
            std::copy_n(bytes_.data() + offset_, n, static_cast<char*>(buffer.data()));
            offset_ += n;
            co_return n;
        }
        (void)co_await rt::timeout(std::chrono::seconds(5), all_written());
        co_return 0;
    }

    boost::asio::awaitable<void> write_all(boost::asio::const_buffer buffer) override {
        {
            std::lock_guard hold(written_->mutex);
            written_->lines.emplace_back(static_cast<const char*>(buffer.data()), buffer.size());
        }
        written_->changed.notify_waiters();
        co_return;
    }

    void close() override {}

private:
    boost::asio::awaitable<void> all_written() {
        for (;;) {
            auto waiter = written_->changed.arm();
            {
                std::lock_guard hold(written_->mutex);
                if (written_->lines.size() >= expected_) co_return;
            }
            co_await waiter.wait();
        }
    }

    std::string bytes_;
    std::vector<std::size_t> chunks_;
    std::size_t next_chunk_ = 0;
    std::size_t offset_ = 0;
    std::size_t expected_;
    std::shared_ptr<Written> written_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::size_t> chunks;
    const int chunk_count = input.ConsumeIntegralInRange(0, 16);
    for (int i = 0; i < chunk_count; ++i) chunks.push_back(input.ConsumeIntegralInRange<std::size_t>(1, 128));
    std::string bytes = input.ConsumeRemainingBytesAsString();
    // Cancelling races an answer on the stream but not in the engine; the
    // session target covers cancellation, so it is kept out here.
    for (auto at = bytes.find("/cancelled"); at != std::string::npos; at = bytes.find("/cancelled", at))
        bytes[at + 1] = 'C';
    const auto lines = reference_lines(bytes);
    for (const auto& line : lines) {
        const auto value = mcp_protocol::Json::parse(line, nullptr, false);
        if (value.is_object() && value.value("method", mcp_protocol::Json()) == "notifications/cancelled") return 0;
    }

    // What the engine itself answers for those lines, in order.
    std::vector<std::string> wanted;
    {
        mcp_protocol::ServerSession engine(std::make_shared<fuzz::EchoHandler>());
        for (const auto& line : lines) {
            // A line holding an array is a batch.
            const auto value = mcp_protocol::Json::parse(line, nullptr, false);
            auto answer = value.is_array() ? rt::block_on(mcp_protocol::accept_batch(engine, value).answer())
                                           : rt::block_on(engine.accept_text(line).answer());
            if (answer) wanted.push_back(mcp_protocol::encode_compact(*answer) + "\n");
        }
    }

    auto record = std::make_shared<Written>();
    auto stream = std::make_unique<ScriptedStream>(bytes, chunks, wanted.size(), record);
    mcp_protocol::LineSessionOptions options;
    options.max_line_bytes = kLineLimit;
    const auto end = rt::block_on(mcp_protocol::run_line_session(
        std::move(stream), std::make_shared<fuzz::EchoHandler>(), rt::CancellationToken(), options));
    FUZZ_CHECK(end == mcp_protocol::LineSessionEnd::end_of_stream);

    auto written = record->lines;
    for (const auto& line : written) {
        FUZZ_CHECK(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
    }
    // Requests run side by side, so answers may come in another order.
    std::sort(written.begin(), written.end());
    std::sort(wanted.begin(), wanted.end());
    FUZZ_CHECK(written == wanted);
    return 0;
}
