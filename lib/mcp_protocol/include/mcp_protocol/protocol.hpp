#pragma once
// Protocol revisions and the modern request metadata keys.
#include <array>
#include <string_view>

namespace mcp_protocol {

inline constexpr std::string_view kModernRevision = "2026-07-28";
inline constexpr std::array<std::string_view, 4> kLegacyRevisions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                     "2025-11-25"};
// What initialize answers for a revision it does not know.
inline constexpr std::string_view kNewestLegacyRevision = "2025-11-25";
// The one revision whose servers must accept JSON-RPC batches; the later ones
// removed them.
inline constexpr std::string_view kBatchRevision = "2025-03-26";

inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilities = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaClientInfo = "io.modelcontextprotocol/clientInfo";
inline constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

// The era of one conversation, chosen by its first initialize or modern request.
enum class Era { undecided, legacy, modern };

// Where a conversation stands in its initialisation: legacy sessions pass
// through `initializing` (initialize answered) to `ready` (the client's
// notifications/initialized, or any later request); a modern one is `ready`
// with its first request that passes the metadata checks.
enum class InitState { none, initializing, ready };

}  // namespace mcp_protocol
