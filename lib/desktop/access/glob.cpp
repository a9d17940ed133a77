/*
 * Matches window and web-view labels against glob patterns. match_from walks pattern and label
 * together and hands each '[' to class_matches, which reports whether the class was closed and
 * where it ends.
 */
#include "desktop/access/access.hpp"

namespace desktop::access {
namespace {

// Matches a character class starting after '['; sets `end` past its ']'.
// An unterminated class matches a literal '['.
bool class_matches(std::string_view pattern, std::size_t start, char c, std::size_t& end, bool& valid) {
    std::size_t i = start;
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    // A ']' in first place is a member, not the end: "[]a]" matches ']' or 'a'.
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        char low = pattern[i];
        char high = low;
        // A '-' just before the closing ']' is literal, so "[a-]" matches 'a' or '-'.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            i += 3;
        } else {
            ++i;
        }
        if (low <= c && c <= high) matched = true;
    }
    // Running off the pattern means there was no closing ']'; the caller then ignores end and the
    // result.
    valid = i < pattern.size();
    end = i + 1;
    return matched != negate;
}

bool match_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t) {
    // Iterative matching with one backtrack point for the last '*'.
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            const char pc = pattern[p];
            if (pc == '*') {
                star_p = ++p;
                star_t = t;
                continue;
            }
            if (pc == '?') {
                ++p;
                ++t;
                continue;
            }
            if (pc == '[') {
                std::size_t end = 0;
                bool valid = false;
                const bool ok = class_matches(pattern, p + 1, text[t], end, valid);
                if (valid) {
                    if (ok) {
                        p = end;
                        ++t;
                        continue;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else if (pc == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        if (star_p == std::string_view::npos) return false;
        // On a mismatch the last '*' takes one more character. For "*ab" on "aab", the try at 0
        // fails at the second 'a', and the retry from 1 matches.
        p = star_p;
        t = ++star_t;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

GlobPattern::GlobPattern(std::string pattern) : pattern_(std::move(pattern)) {}

// The pattern has to cover the whole label: "main" does not match "main-2".
bool GlobPattern::matches(std::string_view label) const { return match_from(pattern_, 0, label, 0); }

}  // namespace desktop::access
