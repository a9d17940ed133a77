// The request checks of the loopback HTTP door: the gate (Host exactly the
// endpoint's, no Origin, the exact bearer) admits exactly the requests a
// reference reading of the headers admits; Host, Accept and Content-Type
// values are read case-insensitively with their parameters and spacing
// ignored; "=?base64?...?=" header values round-trip any bytes; and the
// modern header checks pass for headers that repeat the body and fail when
// one of them differs.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <boost/beast/http/fields.hpp>
#include <nlohmann/json.hpp>

#include "check.hpp"
#include "checks.hpp"
#include "mcp/bearer.hpp"

namespace detail = mcp_protocol::http::detail;
namespace http = boost::beast::http;
using nlohmann::json;

namespace {

// 32 characters that double as hex digits, so the letters a to f give random_case something to
// change in the token itself, not only in the word Bearer.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// Only raises letters, one draw per character, so "localhost" may become "loCalHost" while digits
// and punctuation stay as they are. The cast to unsigned char is needed because std::toupper is
// undefined for negative values.
std::string random_case(FuzzedDataProvider& input, std::string text) {
    for (char& c : text) {
        if (input.ConsumeBool()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// At most two characters of blank or tab, and possibly none. Callers put it around a value whose
// verdict must not depend on it.
std::string spacing(FuzzedDataProvider& input) {
    static const char* kSpaces[] = {"", " ", "\t", "  "};
    return kSpaces[input.ConsumeIntegralInRange(0, 3)];
}

// A header value: the one the gate wants, a near miss, or anything.
std::string header_value(FuzzedDataProvider& input, const std::string& wanted) {
    // Near misses can still equal the wanted value: the case draws may change nothing and the
    // random suffix may be empty. The caller therefore can't assume a verdict from the branch
    // taken and works it out from the stored headers.
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return wanted;
        case 1:
            return random_case(input, wanted);
        case 2:
            return wanted + input.ConsumeRandomLengthString(4);
        default:
            return input.ConsumeRandomLengthString(48);
    }
}

void check_gate(FuzzedDataProvider& input) {
    // Static, so the expectation is built from the token once and reused for each input.
    static const auto expected = mcp::ExpectedAuthorization::for_token(kToken);
    static const char* kNames[] = {"Host",          "host",          "Origin", "ORIGIN",
                                   "Authorization", "authorization", "Accept", "X-Other"};
    http::fields fields;
    std::vector<std::pair<std::string, std::string>> sent;
    // Up to six headers from eight spellings, so repeats, mixed-case names and missing headers all
    // occur. Zero headers must end as forbidden, since there is no Host.
    const int count = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        const std::string name = kNames[input.ConsumeIntegralInRange(0, 7)];
        // Stays empty for Origin, Accept and X-Other, so header_value can produce an empty Origin,
        // which still counts as an Origin below.
        std::string wanted;
        if (name == "Host" || name == "host") wanted = std::string(mcp::kExpectedHost);
        if (name == "Authorization" || name == "authorization") wanted = "Bearer " + kToken;
        std::string value = header_value(input, wanted);
        try {
            // insert adds a further field where set would replace the earlier one, so two Host
            // headers can stand side by side and the gate has to pick one.
            fields.insert(name, value);
        } catch (const std::exception&) {
            continue;  // not a value an HTTP parser would have produced
        }
        sent.emplace_back(name, std::move(value));
    }
    // The reference: the first Host and Authorization count, any Origin refuses.
    const auto first = [&](std::string_view lower_name) -> std::optional<std::string> {
        for (const auto& [name, value] : sent) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower == lower_name) return std::string(fields.find(name)->value());
        }
        return std::nullopt;
    };
    mcp::Admission want = mcp::Admission::admitted;
    const auto host = first("host");
    const auto authorization = first("authorization");
    // Host and Origin are judged before the bearer, so a request with a wrong Host and a wrong
    // token must be forbidden, not unauthorized. Both comparisons are exact: a Bearer value whose
    // token ends in F instead of f is unauthorized.
    if (!host || *host != mcp::kExpectedHost || first("origin")) {
        want = mcp::Admission::forbidden;
    } else if (!authorization || *authorization != "Bearer " + kToken) {
        want = mcp::Admission::unauthorized;
    }
    FUZZ_CHECK(mcp::require_bearer_token(*expected, fields) == want);
}

void check_host(FuzzedDataProvider& input) {
    const std::vector<std::string> allowed{"localhost", "127.0.0.1", "::1"};
    static const char* kNames[] = {"localhost", "127.0.0.1", "::1", "evil.example", "localhost.evil", "127.0.0.2", ""};
    const std::string name = kNames[input.ConsumeIntegralInRange(0, 6)];
    // An IPv6 name needs brackets in a Host value, or its colons could not be told from the one
    // before the port: "::1" with port 80 becomes "[::1]:80".
    std::string host = name.find(':') != std::string::npos ? "[" + name + "]" : name;
    // The port may be any value from 0 to 65535 and must not affect the verdict, because listed is
    // computed from the name alone.
    if (input.ConsumeBool()) host += ":" + std::to_string(input.ConsumeIntegral<std::uint16_t>());
    const std::string header = spacing(input) + random_case(input, host) + spacing(input);
    const bool listed = std::find(allowed.begin(), allowed.end(), name) != allowed.end();
    FUZZ_CHECK(detail::host_allowed(header, allowed) == listed);
    // Takes host before spacing and case changes, so this checks only that brackets and port are
    // stripped: "[::1]:80" gives "::1", and ":80" gives the empty name.
    FUZZ_CHECK(detail::host_name_of(host) == name);

    const std::string any = input.ConsumeRandomLengthString(64);
    std::string upper = any;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // Arbitrary text has no reference answer here, so the check compares two verdicts instead:
    // raising the letters of a Host value must not change whether it is allowed.
    FUZZ_CHECK(detail::host_allowed(any, allowed) == detail::host_allowed(upper, allowed));
}

void check_media_types(FuzzedDataProvider& input) {
    static const char* kTypes[] = {"application/json",     "text/event-stream", "*/*", "application/*", "text/html",
                                   "application/json-seq", "application/jsonx"};
    std::string accept;
    bool has_json = false, has_events = false;
    const int count = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
        const std::string type = kTypes[input.ConsumeIntegralInRange(0, 6)];
        // Accumulates over the list, so one exact entry anywhere is enough. The flags are set from
        // the type before case, spacing and q are added, none of which may alter the result. With
        // a count of zero the header is empty and both must be false.
        has_json |= type == "application/json";
        has_events |= type == "text/event-stream";
        if (i > 0) accept += ",";
        accept += spacing(input) + random_case(input, type) + spacing(input);
        if (input.ConsumeBool())
            accept += ";q=0." + std::to_string(input.ConsumeIntegralInRange(0, 9)) + spacing(input);
    }
    FUZZ_CHECK(detail::accepts(accept, "application/json") == has_json);
    FUZZ_CHECK(detail::accepts(accept, "text/event-stream") == has_events);

    const std::string type = kTypes[input.ConsumeIntegralInRange(0, 6)];
    std::string content_type = spacing(input) + random_case(input, type) + spacing(input);
    // The charset text is arbitrary and may itself hold semicolons, commas or quotes; the type
    // before the first semicolon alone must decide.
    if (input.ConsumeBool()) content_type += "; charset=" + input.ConsumeRandomLengthString(12);
    FUZZ_CHECK(detail::is_json_content_type(content_type) == (type == "application/json"));
}

// A separate encoder, so the decoder under test is measured against code it does not share. Each
// group of three bytes becomes four characters, with "=" for missing bytes. For "M" (0x4D), acc is
// 0x4D0000, the top two groups are 19 and 16, and the result is "TQ==". Empty input gives empty
// output.
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Without the unsigned cast a byte of 0x80 or more could be sign-extended, and its high
        // bits would spill into the other positions of acc.
        std::uint32_t acc = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) acc |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) acc |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(acc >> 18) & 63];
        out += kAlphabet[(acc >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(acc >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[acc & 63] : '=';
    }
    return out;
}

std::string sentinel(std::string_view bytes) { return "=?base64?" + base64(bytes) + "?="; }

void check_header_values(FuzzedDataProvider& input) {
    const std::string bytes = input.ConsumeRandomLengthString(96);
    const auto decoded = detail::decode_header_value(sentinel(bytes));
    FUZZ_CHECK(decoded && *decoded == bytes);
    // Text without the marker must come back unchanged. The condition leaves out anything starting
    // with "=?", which is wider than the full marker, so nothing is claimed about half-formed
    // ones.
    if (bytes.rfind("=?", 0) != 0) FUZZ_CHECK(detail::decode_header_value(bytes) == bytes);
    (void)detail::decode_header_value("=?base64?" + bytes + "?=");
}

void check_modern_headers(FuzzedDataProvider& input) {
    static const char* kMethods[] = {"tools/call", "tools/list", "prompts/get", "resources/read", "ping"};
    const std::string method =
        input.ConsumeBool() ? kMethods[input.ConsumeIntegralInRange(0, 4)] : input.ConsumeRandomLengthString(24);
    const std::string name = input.ConsumeRandomLengthString(32);
    const std::string version =
        input.ConsumeBool() ? std::string(detail::kModernRevision) : input.ConsumeRandomLengthString(12);
    json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}};
    request["params"]["_meta"][std::string(detail::kProtocolVersionMetaKey)] = version;
    // Decided from the method text, not from the branch that drew it, so a random string that
    // happens to spell one of the three is treated as named too.
    const bool named = method == "tools/call" || method == "prompts/get" || method == "resources/read";
    // resources/read carries its target under "uri" and the other two under "name"; the same name
    // header has to match either.
    if (named) request["params"][method == "resources/read" ? "uri" : "name"] = name;

    // Headers that repeat the body, each plain or base64.
    const auto carry = [&](const std::string& value) { return input.ConsumeBool() ? sentinel(value) : value; };
    // The name header starts absent and is filled only for a named method. Braced initialisation
    // evaluates left to right, so the draws inside carry happen in a fixed order and an input
    // replays identically.
    detail::HeaderValues headers{carry(version), carry(method), std::nullopt};
    if (named) headers.name = carry(name);
    // The checks compare bytes; a plain value that reads as the sentinel is
    // sent in base64, as clients do.
    const auto plain_reads_back = [](const std::optional<std::string>& header, const std::string& value) {
        return !header || detail::decode_header_value(*header) == value;
    };
    // A random value such as "=?base64?TQ==?=" sent plain would decode to "M" and no longer repeat
    // the body, so inputs of that kind are dropped before the match is asserted.
    if (!plain_reads_back(headers.protocol_version, version) || !plain_reads_back(headers.method, method) ||
        !plain_reads_back(headers.name, name)) {
        return;
    }
    // An empty result means the headers agree with the body; an engaged one describes a mismatch.
    FUZZ_CHECK(!detail::modern_header_mismatch(headers, request));

    // One header missing or changed.
    detail::HeaderValues wrong = headers;
    // Cases 4 and 5 touch the name header, which is set only when named is true. The smaller range
    // keeps the last branch from dereferencing an empty optional.
    switch (input.ConsumeIntegralInRange(0, named ? 5 : 3)) {
        case 0:
            wrong.protocol_version.reset();
            break;
        case 1:
            *wrong.protocol_version += "x";
            break;
        case 2:
            wrong.method.reset();
            break;
        // Encodes the changed method afresh, so the header is well formed and only its decoded
        // value differs from the body.
        case 3:
            *wrong.method = sentinel(method + "x");
            break;
        case 4:
            wrong.name.reset();
            break;
        default:
            *wrong.name = sentinel(name + "x");
            break;
    }
    FUZZ_CHECK(detail::modern_header_mismatch(wrong, request).has_value());
}

// Any body the transport takes for a request (an object with a string method
// and an id), any headers: an answer, never an exception.
void check_any_request(const std::string& body_text, FuzzedDataProvider& input) {
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
    // leaves at the next line.
    const json body = json::parse(body_text, nullptr, false);
    // The order matters: body is const, and indexing a const object by a key it lacks is
    // undefined, so contains has to come before body["method"].
    if (!body.is_object() || !body.contains("id") || !body.contains("method") || !body["method"].is_string()) return;
    const detail::HeaderValues any{input.ConsumeRandomLengthString(16), input.ConsumeRandomLengthString(16),
                                   input.ConsumeRandomLengthString(16)};
    (void)detail::modern_header_mismatch(any, body);
    (void)detail::modern_header_mismatch(detail::HeaderValues{}, body);
}

}  // namespace

// The checks share one provider, so each draw depends on those before it; reordering the calls
// changes what a saved input means. When the data runs out the provider returns empty strings and
// lowest values, so the later checks still run on short inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string body_text = input.ConsumeRandomLengthString(512);
    check_any_request(body_text, input);
    check_gate(input);
    check_host(input);
    check_media_types(input);
    check_header_values(input);
    check_modern_headers(input);
    return 0;
}
