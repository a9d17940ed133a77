/*
 * Takes a JSON array of messages as one exchange and answers it with one array. `accept_batch`
 * hands the members to the session in order and notes the slot each answer belongs in. `answer`
 * then runs the pending members side by side and gathers the filled slots in batch order, whatever
 * order they finished in. A batch refused as a whole yields a single error object instead of an
 * array. `answer` moves the stored state out, so it is good for one call.
 */
#include "mcp_protocol/batch.hpp"

#include <memory>

#include <boost/asio/this_coro.hpp>

#include "mcp_protocol/protocol.hpp"
#include "runtime/task.hpp"

namespace mcp_protocol {

namespace {

Json invalid_request(const Json& id, std::string message) {
    // An id that cannot be echoed is replaced by null, as JSON-RPC asks.
    return error_response(is_valid_id(id) ? id : Json(nullptr),
                          RpcError{rpc_code::invalid_request, std::move(message), std::nullopt});
}

bool is_initialize_request(const Json& message) {
    // Without an id the message is a notification, which gets no error reply here and goes to the
    // session like other members.
    if (!message.is_object() || !message.contains("id")) return false;
    const auto method = message.find("method");
    return method != message.end() && *method == "initialize";
}

}  // namespace

BatchExchange accept_batch(ServerSession& session, const Json& batch) {
    BatchExchange exchange;
    if (session.protocol_version() != kBatchRevision) {
        exchange.refusal_ = invalid_request(nullptr, "Invalid Request: this protocol revision does not accept batches");
        return exchange;
    }
    if (batch.empty()) {
        exchange.refusal_ = invalid_request(nullptr, "Invalid Request: empty batch");
        return exchange;
    }
    // One slot per message, by position; a slot stays empty when its message has no answer.
    exchange.slots_.resize(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Json& message = batch[i];
        // Initialisation is over before a batch can come.
        if (is_initialize_request(message)) {
            exchange.slots_[i] =
                invalid_request(message["id"], "Invalid Request: initialize cannot be part of a batch");
            continue;
        }
        exchange.pending_.emplace_back(i, session.accept(message));
    }
    return exchange;
}

boost::asio::awaitable<std::optional<Json>> BatchExchange::answer() {
    if (refusal_) co_return std::move(refusal_);
    // Shared with the tasks, so the slots they write to stay alive independently of this
    // coroutine's frame.
    auto slots = std::make_shared<std::vector<std::optional<Json>>>(std::move(slots_));
    {
        // Members run beside the batch, on its executor; those still running
        // when this wait is abandoned are aborted, which cancels their requests.
        rt::TaskSet requests(co_await boost::asio::this_coro::executor);
        for (auto& [index, exchange] : pending_) {
            if (exchange.is_immediate()) {
                (*slots)[index] = co_await exchange.answer();
                continue;
            }
            // The lambda captures nothing and takes its data as parameters, which are kept in the
            // coroutine's frame. Captures would die with the temporary lambda while the task still
            // ran.
            requests.spawn([](Exchange request, std::shared_ptr<std::vector<std::optional<Json>>> into,
                              std::size_t at) -> boost::asio::awaitable<void> {
                (*into)[at] = co_await request.answer();
            }(std::move(exchange), slots, index));
        }
        pending_.clear();
        // Waits until no task is left; the slots must not be read before that.
        while (co_await requests.next_finished()) {
        }
    }
    Json responses = Json::array();
    for (auto& slot : *slots) {
        // With three messages whose second is a notification, slots 0 and 2 give an array of two.
        if (slot) responses.push_back(std::move(*slot));
    }
    // A batch with nothing to answer gives nullopt, not an empty array.
    if (responses.empty()) co_return std::nullopt;
    co_return responses;
}

}  // namespace mcp_protocol
