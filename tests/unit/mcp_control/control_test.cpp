// The start and stop flow against a temporary data directory, with a stand-in
// pipe endpoint and the real HTTP listener on a free port.
#include "mcp/control.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "mcp/token_file.hpp"
#include "runtime/runtime.hpp"

namespace fs = std::filesystem;

namespace {

// Owns a fresh directory for one test. The tests declare it first, so it is destroyed last, after
// the state and the fake pipe that may still use paths below it.
class TempDir {
public:
    // mkdtemp writes the chosen name over the XXXXXX in place, which is why the template sits in a
    // mutable string and goes in through data().
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kt-control-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Binary mode keeps line ends and a byte order mark as they are, so comparisons are exact. A file
// that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

enum class PipeMode { serves, refuses, ignores_cancel };

// Stands in for the pipe endpoint: a task that ends on cancellation (or, if
// told to, only when aborted), or a refused start.
struct FakePipe {
    // Read on each start request, so a test sets it before it first enables MCP.
    PipeMode mode = PipeMode::serves;
    // Counts accepted starts only, because a refusal returns before the increment. The counters
    // are atomic since the pipe tasks change them on runtime threads while the test thread reads
    // them.
    std::atomic<int> starts{0};
    std::atomic<int> aborted{0};
    // Raised before the long sleep, so a nonzero value tells a test that the stop has cancelled
    // the task and the task is still alive.
    std::atomic<int> cancels_seen{0};

    // The returned function keeps this pointer and the spawned tasks keep pointers to the
    // counters. The FakePipe must therefore outlive the MCP state and its tasks, and the tests
    // declare it before the state.
    mcp::PipeStarter starter() {
        return [this](std::string, editor::EditorBridgePtr, rt::CancellationToken cancel) -> mcp::PipeStartResult {
            if (mode == PipeMode::refuses) return std::string("Access denied (os error 13)");
            ++starts;
            const bool ignore = mode == PipeMode::ignores_cancel;
            // The coroutine lambda captures nothing and takes its inputs as parameters. Parameters
            // are copied into the coroutine frame, while captures would stay in the temporary
            // lambda object, which is gone by the time the suspended task resumes.
            return rt::shared_runtime().spawn([](rt::CancellationToken cancel, bool ignore, std::atomic<int>* aborted,
                                                 std::atomic<int>* seen) -> boost::asio::awaitable<void> {
                // Tells a normal end from an abort. When the frame is destroyed at a suspension
                // point, done is still false and the destructor adds one to aborted.
                struct CountAbort {
                    std::atomic<int>* aborted;
                    bool done = false;
                    ~CountAbort() {
                        if (!done) ++*aborted;
                    }
                } count{aborted};
                co_await cancel.cancelled();
                ++*seen;
                // An hour is far beyond the stop waits of 100 to 300 ms used here, so a stop can
                // end this task only by aborting it.
                if (ignore) co_await rt::sleep(std::chrono::hours(1));
                count.done = true;
            }(cancel, ignore, &aborted, &cancels_seen));
        };
    }
};

enum class Act { apply, enable, disable, status };

// The status expected after one step. The defaults describe MCP switched off with no error, and a
// false token or command means that the field must be absent.
struct Expect {
    bool running = false;
    bool token = false;    // the file's trimmed text
    bool command = false;  // the executable path
    std::optional<std::string> error;
};

struct Step {
    Act act;
    Expect expect;
};

struct ControlCase {
    const char* name;
    // An empty string is not the same as nullopt: it creates the directory and a file of zero
    // bytes, which must be refused rather than filled.
    std::optional<std::string> token_file;  // nullopt: no file, no directory
    bool marker = false;
    PipeMode pipe = PipeMode::serves;
    bool hold_port = false;
    std::vector<Step> steps;
};

const std::string kInvalidToken = "Could not start MCP. The saved MCP access token is invalid.";
// Braces and upper case are deliberate input: the status has to return the text as it was saved,
// not a normalised form.
const std::string kValidToken = "{0F8FAD5B-D9CB-469F-A165-70867728950E}";

class Control : public ::testing::TestWithParam<ControlCase> {};

// Runs the steps of one case against a single state, so what an earlier step left behind, such as
// a running pipe, a marker or a recorded error, carries into the next one.
TEST_P(Control, Steps) {
    const ControlCase& c = GetParam();
    TempDir dir;
    // Created below only when the case needs a token file or a marker. In the other cases the code
    // under test has to make the directory itself.
    const fs::path data = dir.path() / "data";
    const fs::path token_path = data / "mcp-token";
    if (c.token_file) {
        fs::create_directories(data);
        std::ofstream(token_path, std::ios::binary) << *c.token_file;
    }
    if (c.marker) {
        fs::create_directories(data);
        std::ofstream(data / "mcp-disabled");
    }

    // A socket that holds the port the endpoint will ask for.
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The number has to be read before the socket may be
    // closed on the lines below, as a closed acceptor has no local endpoint.
    boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const unsigned short held_port = holder.local_endpoint().port();
    if (!c.hold_port) holder.close();

    FakePipe pipe;
    pipe.mode = c.pipe;
    mcp::McpSettings settings;
    settings.start_pipe = pipe.starter();
    settings.http_port = c.hold_port ? held_port : 0;
    // The time a stop gives the pipe task to end by itself. It is short so that the case which
    // ignores cancellation finishes quickly.
    settings.stop_wait = std::chrono::milliseconds(200);
    auto state = mcp::new_mcp_state(token_path, settings);

    int index = 0;
    for (const Step& step : c.steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        mcp::McpStatus status;
        switch (step.act) {
            // The result of applying the preference is not used, so the outcome is read back
            // through a separate status request.
            case Act::apply:
                rt::block_on(mcp::apply_mcp_preference(*state));
                status = rt::block_on(mcp::read_mcp_status(*state));
                break;
            case Act::enable:
                status = rt::block_on(mcp::set_mcp_running(*state, true));
                // The marker must be gone even when the start itself fails, as in the cases with
                // an unusable token: the wish to run is stored apart from its success.
                EXPECT_FALSE(fs::exists(data / "mcp-disabled"));
                break;
            case Act::disable:
                status = rt::block_on(mcp::set_mcp_running(*state, false));
                // Holds too when nothing was running and the data directory did not exist yet, as
                // in disable_while_off_writes_marker.
                EXPECT_TRUE(fs::exists(data / "mcp-disabled"));
                break;
            case Act::status:
                status = rt::block_on(mcp::read_mcp_status(*state));
                break;
        }
        // The reported address is fixed. It stays the same while MCP is off and while the test
        // listener uses another port.
        EXPECT_EQ(status.url, "http://127.0.0.1:17845/mcp");
        EXPECT_EQ(status.running, step.expect.running);
        EXPECT_EQ(status.command.has_value(), step.expect.command);
        if (status.command) {
            EXPECT_TRUE(status.command->is_absolute());
        }
        // With a prepared file the status must show the trimmed text: kValidToken plus a line
        // break in the file gives kValidToken. Without one the token is newly generated, so the
        // file is the only source to compare with.
        if (step.expect.token) {
            const std::string file = read_file(token_path);
            ASSERT_TRUE(status.token.has_value());
            EXPECT_EQ(*status.token, c.token_file ? kValidToken : file);
        } else {
            EXPECT_EQ(status.token, std::nullopt);
        }
        EXPECT_EQ(status.error, step.expect.error);
    }
    if (c.token_file) {
        EXPECT_EQ(read_file(token_path), *c.token_file);  // never rewritten
    }
    // Ends what the last step left running before the locals go, since a live pipe task still
    // points at the counters in pipe. After a disable step this is simply a second stop.
    rt::block_on(mcp::set_mcp_running(*state, false));
}

const Expect kOff{};
const Expect kBoth{true, true, true, std::nullopt};
// The pipe alone counts as running and still gives the command. The token is absent because it
// belongs to the HTTP endpoint, which could not take its port, and that failure is not reported as
// an error.
const Expect kPipeOnly{true, false, true, std::nullopt};

// The fields of each row are name, token file, marker, pipe mode, held port and steps. In
// other_text the failed enable records an error and the following disable clears it, hence kOff.
// In pipe_refused a valid token is still not reported, because without the pipe nothing counts as
// running.
INSTANTIATE_TEST_SUITE_P(
    Table, Control,
    ::testing::Values(
        ControlCase{"first_start_creates_token", std::nullopt, false, PipeMode::serves, false, {{Act::apply, kBoth}}},
        ControlCase{"marker_keeps_endpoints_off",
                    kValidToken + "\n",
                    true,
                    PipeMode::serves,
                    false,
                    {{Act::apply, kOff}, {Act::enable, kBoth}}},
        ControlCase{"enable_while_running_keeps_token",
                    kValidToken + "\n",
                    false,
                    PipeMode::serves,
                    false,
                    {{Act::enable, kBoth}, {Act::enable, kBoth}}},
        ControlCase{"disable_while_off_writes_marker",
                    std::nullopt,
                    false,
                    PipeMode::serves,
                    false,
                    {{Act::disable, kOff}, {Act::status, kOff}}},
        ControlCase{"stop_then_start_reads_same_token",
                    std::nullopt,
                    false,
                    PipeMode::serves,
                    false,
                    {{Act::enable, kBoth}, {Act::disable, kOff}, {Act::enable, kBoth}}},
        ControlCase{"port_held_pipe_runs_alone",
                    kValidToken,
                    false,
                    PipeMode::serves,
                    true,
                    {{Act::enable, kPipeOnly}, {Act::enable, kPipeOnly}}},
        ControlCase{"empty_token_file",
                    "",
                    false,
                    PipeMode::serves,
                    false,
                    {{Act::apply, Expect{false, false, false, kInvalidToken}},
                     {Act::enable, Expect{false, false, false, kInvalidToken}}}},
        ControlCase{"byte_order_mark",
                    "\xEF\xBB\xBF" + kValidToken,
                    false,
                    PipeMode::serves,
                    false,
                    {{Act::enable, Expect{false, false, false, kInvalidToken}}}},
        ControlCase{"other_text",
                    "hello",
                    false,
                    PipeMode::serves,
                    false,
                    {{Act::enable, Expect{false, false, false, kInvalidToken}}, {Act::disable, kOff}}},
        ControlCase{"pipe_refused",
                    kValidToken,
                    false,
                    PipeMode::refuses,
                    false,
                    {{Act::enable, Expect{false, false, false, "Could not start MCP. Access denied (os error 13)"}}}},
        ControlCase{"pipe_ignores_cancel_is_aborted",
                    kValidToken,
                    false,
                    PipeMode::ignores_cancel,
                    false,
                    {{Act::enable, kBoth}, {Act::disable, kOff}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing token stands for an HTTP endpoint that is down. Freeing the port is not enough to
// bring it up: the second enable finds MCP running and changes nothing, and only a stop followed
// by a start tries the port again.
TEST(ControlFlow, PortHeldIsRetriedAfterStopAndStart) {
    TempDir dir;
    boost::asio::io_context io;
    // Kept behind a pointer so that the port can be released in the middle of the test.
    auto holder = std::make_unique<boost::asio::ip::tcp::acceptor>(
        io, boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), 0});
    FakePipe pipe;
    mcp::McpSettings settings;
    settings.start_pipe = pipe.starter();
    settings.http_port = holder->local_endpoint().port();
    auto state = mcp::new_mcp_state(dir.path() / "mcp-token", settings);

    EXPECT_FALSE(rt::block_on(mcp::set_mcp_running(*state, true)).token.has_value());
    holder.reset();  // the other socket lets go of the port
    EXPECT_FALSE(rt::block_on(mcp::set_mcp_running(*state, true)).token.has_value());  // no retry while running
    rt::block_on(mcp::set_mcp_running(*state, false));
    EXPECT_TRUE(rt::block_on(mcp::set_mcp_running(*state, true)).token.has_value());
    rt::block_on(mcp::set_mcp_running(*state, false));
    EXPECT_EQ(pipe.starts, 2);  // the second request found the pipe running
}

TEST(ControlFlow, StopAbortsAPipeTaskThatIgnoresCancellation) {
    TempDir dir;
    FakePipe pipe;
    pipe.mode = PipeMode::ignores_cancel;
    mcp::McpSettings settings;
    settings.start_pipe = pipe.starter();
    settings.http_port = 0;
    settings.stop_wait = std::chrono::milliseconds(100);
    auto state = mcp::new_mcp_state(dir.path() / "mcp-token", settings);
    ASSERT_TRUE(rt::block_on(mcp::set_mcp_running(*state, true)).running);
    const auto stopped = rt::block_on(mcp::set_mcp_running(*state, false));
    EXPECT_FALSE(stopped.running);
    // Checked right after the stop returns, so the stop must not answer until the aborted task's
    // frame has been destroyed.
    EXPECT_EQ(pipe.aborted, 1);
}

TEST(ControlFlow, StatusDuringAStopIsAnsweredAfterIt) {
    TempDir dir;
    FakePipe pipe;
    pipe.mode = PipeMode::ignores_cancel;
    mcp::McpSettings settings;
    settings.start_pipe = pipe.starter();
    settings.http_port = 0;
    // Leaves a window in which the stop is still waiting for the pipe task, long enough for the
    // status request below to arrive during it.
    settings.stop_wait = std::chrono::milliseconds(300);
    auto state = mcp::new_mcp_state(dir.path() / "mcp-token", settings);
    ASSERT_TRUE(rt::block_on(mcp::set_mcp_running(*state, true)).running);

    // Spawned rather than blocked on, so that the test thread is free to ask for the status while
    // the stop is under way.
    auto stop = rt::shared_runtime().spawn(mcp::set_mcp_running(*state, false));
    // Once the pipe task has seen the cancellation, the stop holds the lock and
    // waits for it; a status asked for now queues behind the stop.
    while (pipe.cancels_seen == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto status = rt::shared_runtime().spawn(mcp::read_mcp_status(*state));
    // Had the status not waited for the stop, it would still see it running.
    // (The stop's task may be marked finished a moment after it lets the lock
    // go, so its completion flag proves nothing about the order.)
    auto answered = status.wait();
    EXPECT_FALSE(std::move(answered).get().running);
    EXPECT_FALSE(std::move(stop.wait()).get().running);
}

TEST(ControlFlow, UnreadableMarkerIsRecorded) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    FakePipe pipe;
    mcp::McpSettings settings;
    settings.start_pipe = pipe.starter();
    // The parent of the token path is a regular file, so looking for the marker fails with an
    // error other than "missing". That must not be taken as "no marker" and start the endpoints.
    auto state = mcp::new_mcp_state(dir.path() / "file" / "mcp-token", settings);
    rt::block_on(mcp::apply_mcp_preference(*state));
    const auto status = rt::block_on(mcp::read_mcp_status(*state));
    EXPECT_FALSE(status.running);
    ASSERT_TRUE(status.error.has_value());
    // rfind with position 0 is a prefix test. The rest of the message comes from the system and is
    // left open.
    EXPECT_EQ(status.error->rfind("Could not read the MCP preference. ", 0), 0u) << *status.error;
    EXPECT_EQ(pipe.starts, 0);
}

}  // namespace
