/*
 * Collects timing stamps per call id in one process-wide table and writes them out as a line of
 * JSON when the call ends. `begin` creates the record, the stamp functions add to a record that is
 * already open, and `finish` writes and erases it. One mutex guards both the table and the output
 * stream. `trace()` settles at its first use whether tracing is on, and its null result turns the
 * entry points into no-ops.
 */
#include "desktop/stage_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace desktop::stage_trace {
namespace {

// Calls that never finish (a cancel, a timeout) must not grow the trace.
constexpr std::size_t kOpenCallsCap = 4096;

// Vectors keep the stages in the order they were first stamped, which is also their order in the
// output. The two lists stay apart because they come from different clocks and cannot be
// subtracted from each other.
struct Record {
    std::vector<std::pair<std::string, long long>> native_ns;
    std::vector<std::pair<std::string, double>> page_ms;
};

struct Trace {
    std::mutex mutex;
    std::ofstream out;
    std::unordered_map<std::string, Record> open;
};

// The static initialiser runs once, even with several threads arriving together, so later changes
// to the environment have no effect. An unset or empty variable, or a file that cannot be opened,
// gives null. Append mode keeps lines from earlier runs.
Trace* trace() {
    static Trace* const instance = []() -> Trace* {
        const char* path = std::getenv("KT_STAGE_TRACE");
        if (!path || !*path) return nullptr;
        auto* t = new Trace;  // lives to the end of the process
        t->out.open(path, std::ios::out | std::ios::app);
        if (!t->out) {
            delete t;
            return nullptr;
        }
        return t;
    }();
    return instance;
}

template <class Value>
void keep_first(std::vector<std::pair<std::string, Value>>& list, std::string_view stage, Value value) {
    for (auto& entry : list) {
        if (entry.first == stage) return;
    }
    list.emplace_back(std::string(stage), value);
}

// Call with the mutex held, and keep it while using the pointer: `finish` may erase the record as
// soon as it is released.
Record* open_record(Trace& t, std::string_view call_id) {
    auto it = t.open.find(std::string(call_id));
    return it == t.open.end() ? nullptr : &it->second;
}

// Call ids and stage names are ours (UUIDs and identifiers); anything else
// is written as a placeholder rather than escaped.
std::string quoted(std::string_view text) {
    for (char c : text) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return "\"?\"";
    }
    return "\"" + std::string(text) + "\"";
}

}  // namespace

bool on() { return trace() != nullptr; }

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void begin(std::string_view call_id, std::string_view stage) {
    Trace* t = trace();
    if (!t) return;
    // Taken before the lock, so waiting for the mutex does not distort the time.
    const long long now = now_ns();
    std::lock_guard hold(t->mutex);
    // At the cap a new call gets no record, and its later stamps and `finish` find nothing and
    // return.
    if (t->open.size() >= kOpenCallsCap) return;
    keep_first(t->open[std::string(call_id)].native_ns, stage, now);
}

void stamp(std::string_view call_id, std::string_view stage) {
    // Tests `on()` first so that the clock is not read when tracing is off.
    if (on()) stamp(call_id, stage, now_ns());
}

void stamp(std::string_view call_id, std::string_view stage, long long steady_ns) {
    Trace* t = trace();
    if (!t) return;
    std::lock_guard hold(t->mutex);
    if (Record* r = open_record(*t, call_id)) keep_first(r->native_ns, stage, steady_ns);
}

void stamp_page(std::string_view call_id, std::string_view stage, double page_ms) {
    Trace* t = trace();
    if (!t) return;
    std::lock_guard hold(t->mutex);
    if (Record* r = open_record(*t, call_id)) keep_first(r->page_ms, stage, page_ms);
}

void finish(std::string_view call_id) {
    Trace* t = trace();
    if (!t) return;
    std::string line;
    {
        // Held through the write, so lines of calls finishing together cannot mix.
        std::lock_guard hold(t->mutex);
        auto it = t->open.find(std::string(call_id));
        if (it == t->open.end()) return;
        // A call "a" with one native stamp gives {"id":"a","ns":{"start":5},"page_ms":{}}.
        line = "{\"id\":" + quoted(call_id) + ",\"ns\":{";
        bool first = true;
        for (auto& [stage, ns] : it->second.native_ns) {
            line += (first ? "" : ",") + quoted(stage) + ":" + std::to_string(ns);
            first = false;
        }
        line += "},\"page_ms\":{";
        first = true;
        for (auto& [stage, ms] : it->second.page_ms) {
            char number[64];
            std::snprintf(number, sizeof number, "%.6f", ms);
            line += (first ? "" : ",") + quoted(stage) + ":" + number;
            first = false;
        }
        line += "}}\n";
        t->open.erase(it);
        // Written as the call ends, so a run ended by a signal keeps its lines.
        t->out << line << std::flush;
    }
}

}  // namespace desktop::stage_trace
