// Stage stamps of forwarded calls, for the page round-trip benchmark.
//
// Off unless the environment variable KT_STAGE_TRACE names a file when the
// process starts; then every stamp records the monotonic clock (or a time the
// page measured) under the call's id, and `finish` appends the call's stamps
// to that file as one line of JSON and forgets them. Off, each call is one
// test of a constant.
#pragma once

#include <string_view>

namespace desktop::stage_trace {

bool on();

// Opens the call's record with a steady-clock stamp under `stage`.
void begin(std::string_view call_id, std::string_view stage);

// Steady-clock nanoseconds now, under `stage`, for a call begun and not yet
// finished (others are ignored). A stage stamped twice keeps its first time.
void stamp(std::string_view call_id, std::string_view stage);
// The same with a time taken earlier by `now_ns`.
void stamp(std::string_view call_id, std::string_view stage, long long steady_ns);
long long now_ns();

// A time the page took on its own clock (milliseconds), under `stage`, for
// a call begun and not yet finished.
void stamp_page(std::string_view call_id, std::string_view stage, double page_ms);

// Writes the call's stamps and forgets them.
void finish(std::string_view call_id);

}  // namespace desktop::stage_trace
