#include "mcp/http_endpoint.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp/bearer.hpp"
#include "mcp/handler.hpp"
#include "mcp_protocol/http/streamable_http.hpp"
#include "platform/close_on_exec.hpp"
#include "platform/memory.hpp"
#include "runtime/notifier.hpp"
#include "runtime/task.hpp"

namespace mcp {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using mcp_protocol::http::BodyRead;
using mcp_protocol::http::Connection;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Reads what is left of a refused request's body so that the connection can
// serve the next request. False: the connection must close after the answer
// (a body beyond the limit is not read into memory).
asio::awaitable<bool> discard_body(Connection& connection) {
    if (connection.body_done()) co_return true;
    const auto length = connection.content_length();
    if (length && *length > kMcpBodyLimit) co_return false;
    const bool read = co_await connection.read_body(kMcpBodyLimit) == BodyRead::complete;
    connection.release_body();
    co_return read;
}

asio::awaitable<bool> write_bare(Connection& connection, http::status status, bool keep_alive,
                                 std::chrono::milliseconds write_idle) {
    mcp_protocol::http::Response response(status);
    if (status == http::status::unauthorized) response.set("WWW-Authenticate", "Bearer");
    keep_alive = keep_alive && connection.request().keep_alive();
    const bool written = co_await connection.write(response, keep_alive, write_idle);
    co_return written&& keep_alive;
}

}  // namespace

class McpRouter {
public:
    McpRouter(std::shared_ptr<const ExpectedAuthorization> expected,
              std::unique_ptr<mcp_protocol::http::StreamableHttpService> transport,
              const HttpEndpointSettings& settings)
        : expected_(std::move(expected)), transport_(std::move(transport)), settings_(settings) {}

    std::size_t body_limit() const { return kMcpBodyLimit; }
    std::chrono::milliseconds accept_retry() const { return settings_.accept_retry; }
    std::chrono::milliseconds read_deadline() const { return settings_.read_deadline; }
    std::size_t max_connections() const { return settings_.max_connections; }
    std::size_t session_count() const { return transport_->session_count(); }

    // One request on a connection; false when the connection must close.
    asio::awaitable<bool> serve(Connection& connection) {
        const auto& request = connection.request();
        const GateHeaders gate{request.header(http::field::host), request.has(http::field::origin),
                               request.header(http::field::authorization)};
        switch (require_bearer_token(*expected_, gate)) {
            case Admission::forbidden: {
                const bool read = co_await discard_body(connection);
                co_return co_await write_bare(connection, http::status::forbidden, read, settings_.write_idle);
            }
            case Admission::unauthorized: {
                const bool read = co_await discard_body(connection);
                co_return co_await write_bare(connection, http::status::unauthorized, read, settings_.write_idle);
            }
            case Admission::admitted:
                break;
        }
        const auto target = request.target();
        const auto path = target.substr(0, target.find('?'));
        if (path != "/mcp") {
            const bool read = co_await discard_body(connection);
            co_return co_await write_bare(connection, http::status::not_found, read, settings_.write_idle);
        }
        co_return co_await transport_->serve(connection);
    }

private:
    std::shared_ptr<const ExpectedAuthorization> expected_;
    std::unique_ptr<mcp_protocol::http::StreamableHttpService> transport_;
    HttpEndpointSettings settings_;
};

std::size_t mcp_session_count(const McpRouter& router) { return router.session_count(); }

McpRouterPtr build_mcp_router_with(std::function<std::shared_ptr<mcp_protocol::Handler>()> make_handler,
                                   std::string_view token, rt::CancellationToken cancel,
                                   const HttpEndpointSettings& settings) {
    mcp_protocol::http::SessionSettings sessions;
    sessions.idle_timeout = settings.session_idle;
    sessions.initialize_timeout = settings.initialize_timeout;
    mcp_protocol::http::TransportSettings transport;
    transport.keep_alive = settings.keep_alive;
    transport.retry = settings.retry;
    transport.body_limit = kMcpBodyLimit;
    transport.write_idle = settings.write_idle;
    transport.cancel = std::move(cancel);
    return std::make_shared<McpRouter>(
        ExpectedAuthorization::for_token(token),
        std::make_unique<mcp_protocol::http::StreamableHttpService>(std::move(make_handler), sessions, transport),
        settings);
}

McpRouterPtr build_mcp_router(editor::EditorBridgePtr editor, std::string_view token, rt::CancellationToken cancel,
                              const HttpEndpointSettings& settings) {
    auto make_handler = [editor = std::move(editor)]() -> std::shared_ptr<mcp_protocol::Handler> {
        return std::make_shared<McpHandler>(editor);
    };
    return build_mcp_router_with(std::move(make_handler), token, std::move(cancel), settings);
}

namespace {

// Open connections of one server, oldest first, so that the shutdown can
// close the idle ones and wait for the busy ones, and so that a new
// connection at the cap can take the place of the oldest idle one.
struct Client {
    Client(tcp::socket socket, std::uint64_t order)
        : connection(std::make_shared<Connection>(std::move(socket))), order(order) {}
    std::shared_ptr<Connection> connection;
    const std::uint64_t order;
    // Waiting for a request's header (a new connection is); written only on
    // the connection's executor.
    std::atomic<bool> idle{true};
    bool evicting = false;  // guarded by Connections::lock
};

struct Connections : std::enable_shared_from_this<Connections> {
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<Client>> open;
    std::size_t evicting = 0;  // members of `open` being closed to make room
    std::atomic<bool> draining{false};
    rt::Notifier changed;
    platform::BurstMemoryRelease memory;

    // False when the cap is reached and no connection waits for a request.
    bool admit(const std::shared_ptr<Client>& c, std::size_t cap) {
        std::shared_ptr<Client> victim;
        {
            std::lock_guard guard(lock);
            if (open.size() - evicting >= cap) {
                for (const auto& [order, other] : open) {
                    if (other->idle && !other->evicting) {
                        victim = other;
                        break;
                    }
                }
                if (!victim) return false;
                victim->evicting = true;
                ++evicting;
            }
            open.emplace(c->order, c);
        }
        memory.opened();
        if (victim) {
            // Only while it still waits: a request that has just come in is served.
            asio::post(victim->connection->get_executor(), [self = shared_from_this(), victim] {
                if (victim->idle) {
                    // Also when its connection task has not begun to read yet.
                    victim->connection->close();
                    return;
                }
                std::lock_guard guard(self->lock);
                if (victim->evicting) {
                    victim->evicting = false;
                    --self->evicting;
                }
            });
        }
        return true;
    }
    void remove(const std::shared_ptr<Client>& c) {
        {
            std::lock_guard guard(lock);
            if (c->evicting) --evicting;
            open.erase(c->order);
        }
        memory.closed();
        changed.notify_waiters();
    }
    bool empty() {
        std::lock_guard guard(lock);
        return open.empty();
    }
    // Drain: idle connections close now, busy ones after their request.
    void drain() {
        draining = true;
        for_each([](const std::shared_ptr<Client>& c) {
            if (c->idle) c->connection->cancel();
        });
    }
    // Abandonment: every connection closes now.
    void close_all() {
        draining = true;
        for_each([](const std::shared_ptr<Client>& c) {
            c->connection->shutdown_both();
            c->connection->cancel();
        });
    }

private:
    template <class F>
    void for_each(F f) {
        std::lock_guard guard(lock);
        for (const auto& [order, c] : open) asio::post(c->connection->get_executor(), [c, f] { f(c); });
    }
};

asio::awaitable<void> run_connection(std::shared_ptr<Client> c, McpRouterPtr router,
                                     std::shared_ptr<Connections> connections) {
    Connection& connection = *c->connection;
    // Only an answer just written needs the lingering close; a connection
    // that ends while waiting for a request (closed, timed out, evicted) owes
    // its client nothing.
    bool answered = false;
    try {
        for (;;) {
            if (connections->draining) break;
            // One deadline for the header and the body; the answer's writes
            // set their own.
            c->idle = true;
            const bool read = co_await connection.read_header(router->read_deadline());
            c->idle = false;
            if (!read) break;
            const bool keep = co_await router->serve(connection);
            if (!keep) {
                answered = true;
                break;
            }
        }
    } catch (const std::exception&) {
        // A fault in one connection ends that connection only.
        answered = true;
    }
    if (answered && !connections->draining) {
        co_await connection.linger_and_close();
    } else {
        boost::system::error_code ignored;
        connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
        connection.close();
    }
    connections->remove(c);
}

bool concerns_only_this_connection(const boost::system::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
           ec == asio::error::connection_reset;
}

struct ServeGuard {
    std::shared_ptr<tcp::acceptor> listener;
    std::shared_ptr<Connections> connections;
    bool finished = false;
    ~ServeGuard() {
        if (finished) return;
        auto l = listener;
        asio::post(l->get_executor(), [l] {
            boost::system::error_code ignored;
            l->close(ignored);
        });
        connections->close_all();
    }
};

}  // namespace

asio::awaitable<void> serve_mcp_http(tcp::acceptor listener_in, McpRouterPtr router, rt::CancellationToken cancel) {
    // Every use of the listener (accept, close) runs on this strand.
    auto strand = asio::make_strand(listener_in.get_executor());
    auto listener = std::make_shared<tcp::acceptor>(std::move(listener_in));
    auto connections = std::make_shared<Connections>();
    auto accepting = std::make_shared<std::atomic<bool>>(true);
    auto accept_ended = std::make_shared<rt::Notifier>();
    ServeGuard guard{listener, connections};

    const auto retry = router->accept_retry();
    asio::co_spawn(
        strand,
        [listener, router, connections, accepting, accept_ended, retry]() -> asio::awaitable<void> {
            asio::steady_timer pause(listener->get_executor());
            std::uint64_t accepted = 0;
            while (listener->is_open()) {
                // Every step of a connection then runs where its socket is driven.
                auto [ec, socket] = co_await platform::accept_close_on_exec(
                    *listener, rt::executor_for_new_work(listener->get_executor()));
                if (!ec) {
                    boost::system::error_code ignored;
                    socket.set_option(tcp::no_delay(true), ignored);  // answers are whole messages
                    auto c = std::make_shared<Client>(std::move(socket), accepted++);
                    if (!connections->admit(c, router->max_connections())) {
                        c->connection->close();
                        continue;
                    }
                    asio::co_spawn(c->connection->get_executor(), run_connection(c, router, connections),
                                   asio::detached);
                    continue;
                }
                if (ec == asio::error::operation_aborted || !listener->is_open()) break;
                if (concerns_only_this_connection(ec)) continue;
                pause.expires_after(retry);
                co_await pause.async_wait(kTuple);
            }
            *accepting = false;
            accept_ended->notify_waiters();
        },
        asio::detached);

    co_await cancel.cancelled();

    // Stop accepting and close the listening socket.
    {
        auto waiter = accept_ended->arm();
        asio::post(strand, [listener] {
            boost::system::error_code ignored;
            listener->close(ignored);
        });
        if (*accepting) co_await waiter.wait();
    }
    // Drain and wait for the last connection.
    connections->drain();
    for (;;) {
        auto waiter = connections->changed.arm();
        if (connections->empty()) break;
        co_await waiter.wait();
    }
    guard.finished = true;
}

platform::Result<tcp::acceptor> bind_http_listener(const asio::any_io_executor& executor, std::string_view address,
                                                   unsigned short port) {
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(std::string(address), ec);
    if (ec) return platform::OsError{ec.value(), ec.message()};
    const tcp::endpoint endpoint(ip, port);
    tcp::acceptor acceptor(executor);
    // Exclusive use of the port is what matters: a port another socket
    // listens on must fail the bind. On Linux SO_REUSEADDR never allows a
    // second listener; it only lets the port be bound again while connections
    // of an earlier run linger in TIME_WAIT, which would otherwise keep the
    // endpoint off for a minute after every stop and start.
    platform::open_close_on_exec(acceptor, endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return platform::OsError::from_errno(ec.value());
    return acceptor;
}

}  // namespace mcp
