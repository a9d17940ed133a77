#pragma once
// JSON-RPC batches (an array of messages in one transport message), which a
// conversation accepts only when it negotiated kBatchRevision. The messages
// are accepted in the batch's order at once, so they keep their place among
// the conversation's other messages; their requests are then answered
// concurrently and the responses sent together.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mcp_protocol/jsonrpc.hpp"
#include "mcp_protocol/session.hpp"

namespace mcp_protocol {

class BatchExchange {
public:
    // True when the batch was refused as a whole: answer() is one error
    // object, not an array (a conversation of another revision, an empty
    // batch).
    bool is_refused() const { return refusal_.has_value(); }

    // The array of the responses in the batch's order, the refusal, or
    // nullopt when no response is due (only notifications and responses, or
    // every request cancelled). Await at most once.
    boost::asio::awaitable<std::optional<Json>> answer();

private:
    friend BatchExchange accept_batch(ServerSession& session, const Json& batch);
    std::optional<Json> refusal_;
    std::vector<std::optional<Json>> slots_;  // one per message, in order
    std::vector<std::pair<std::size_t, Exchange>> pending_;
};

// `batch` must be a JSON array.
BatchExchange accept_batch(ServerSession& session, const Json& batch);

}  // namespace mcp_protocol
