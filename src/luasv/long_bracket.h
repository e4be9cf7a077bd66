#pragma once

#include <cstddef>
#include <cstring>

// Lua's long brackets ("[[", "[==[" and their closers), which open long strings and long
// comments. The reader and the table finder both step over them with these two functions, so they
// cannot disagree on where a long string or comment ends, and so on which braces are text. Neither
// reads at or past `end`, and both take time linear in the bytes they pass. Internal to the reader.
namespace quorvane::luasv::detail {

// Level of a long-bracket opener "[" "="* "[" at `at`, or -1.
inline std::ptrdiff_t long_bracket_at(const char* at, const char* end) {
  if (at >= end || *at != '[') return -1;
  const char* q = at + 1;
  while (q < end && *q == '=') ++q;
  if (q < end && *q == '[') return q - at - 1;
  return -1;
}

// The closer "]" "="*level "]" at or after `from`, or nullptr.
inline const char* long_closer(const char* from, const char* end, std::ptrdiff_t level) {
  const char* q = from;
  while (q < end) {
    q = static_cast<const char*>(std::memchr(q, ']', static_cast<std::size_t>(end - q)));
    if (q == nullptr) return nullptr;
    if (end - q >= level + 2) {
      const char* r = q + 1;
      while (r < q + 1 + level && *r == '=') ++r;
      if (r == q + 1 + level && *r == ']') return q;
    }
    ++q;
  }
  return nullptr;
}

}  // namespace quorvane::luasv::detail
