#include "luasv/table_finder.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "luasv/long_bracket.h"

namespace quorvane::luasv::detail {

namespace {

constexpr auto INTERESTING = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : {'"', '\'', '-', '[', '{', '}', ',', ';'}) table[c] = true;
  return table;
}();

// The first byte at or after `p` that the pass must look at, or `end`: a quote, a brace, a
// separator, or the start of what may open a comment ("--") or a long bracket ("[[", "[="). Sixteen
// bytes at a time where the processor can compare them so; a lone "-" or "[" (a negative number, a
// key in brackets) is passed over there, which the pass would pass over anyway.
const char* next_interesting(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i apostrophe = _mm_set1_epi8('\'');
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i semicolon = _mm_set1_epi8(';');
  const __m128i dash = _mm_set1_epi8('-');
  const __m128i bracket = _mm_set1_epi8('[');
  const __m128i equals = _mm_set1_epi8('=');
  // The byte after each of the sixteen is loaded too, so a block needs one more.
  while (end - p > 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i plain = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(here, quote), _mm_cmpeq_epi8(here, apostrophe)),
                     _mm_or_si128(_mm_cmpeq_epi8(here, open), _mm_cmpeq_epi8(here, close))),
        _mm_or_si128(_mm_cmpeq_epi8(here, comma), _mm_cmpeq_epi8(here, semicolon)));
    const __m128i comment = _mm_and_si128(_mm_cmpeq_epi8(here, dash), _mm_cmpeq_epi8(next, dash));
    const __m128i long_bracket =
        _mm_and_si128(_mm_cmpeq_epi8(here, bracket),
                      _mm_or_si128(_mm_cmpeq_epi8(next, bracket), _mm_cmpeq_epi8(next, equals)));
    const int bits = _mm_movemask_epi8(_mm_or_si128(plain, _mm_or_si128(comment, long_bracket)));
    if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p < end && !INTERESTING[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The first `a` or `b` at or after `p`, or `end`.
const char* next_of(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(a);
  const __m128i second = _mm_set1_epi8(b);
  while (end - p >= 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int bits =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(here, second)));
    if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

}  // namespace

void TableFinder::run() {
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin;
  const char* next_report = begin;
  // The tables not yet closed, the innermost last.
  std::vector<Open> open;
  // The current run of globals: it starts after the first global's table closes.
  Open globals{.from = NO_RUN};
  std::vector<Span> found;
  while (p < end) {
    if (p >= next_report) {
      // Hands over what was found every so often, so the reader can use it early.
      report(found, static_cast<std::size_t>(p - begin));
      if (stop_.load(std::memory_order_relaxed)) return;
      next_report = p + std::min(REPORT_EVERY, end - p);
    }
    p = next_interesting(p, end);
    if (p == end) break;
    switch (*p) {
      case '"':
      case '\'': {
        const char quote = *p++;
        for (;;) {
          p = next_of(p, end, quote, '\\');
          if (p == end) return report_end(found);
          if (*p == quote) break;
          if (end - p < 2) return report_end(found);
          p += 2;
        }
        ++p;
        break;
      }
      case '-':
        if (end - p >= 2 && p[1] == '-') {
          p += 2;
          if (const auto level = long_bracket_at(p, end); level >= 0) {
            const char* closer = long_closer(p + level + 2, end, level);
            if (closer == nullptr) return report_end(found);
            p = closer + level + 2;
          } else {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            p = nl ? static_cast<const char*>(nl) : end;
          }
        } else {
          ++p;
        }
        break;
      case '[':
        if (const auto level = long_bracket_at(p, end); level >= 0) {
          const char* closer = long_closer(p + level + 2, end, level);
          if (closer == nullptr) return report_end(found);
          p = closer + level + 2;
        } else {
          ++p;
        }
        break;
      case '{':
        open.push_back({.from = static_cast<std::size_t>(p - begin) + 1});
        ++p;
        break;
      case ',':
      case ';':
        // Between the fields of the innermost open table; outside any table they are not the
        // reader's business here.
        if (!open.empty()) {
          ++open.back().fields;
          cut(open.back(), static_cast<std::size_t>(p - begin), false, found);
        }
        ++p;
        break;
      default: {  // '}'
        if (open.empty()) return report_end(found);
        open.pop_back();
        if (open.empty()) {
          const auto at = static_cast<std::size_t>(p - begin);
          ++globals.fields;
          if (globals.from == NO_RUN) {
            globals = {.from = at + 1};
          } else {
            cut(globals, at, true, found);
          }
        }
        ++p;
        break;
      }
    }
  }
  report_end(found);
}

void TableFinder::cut(Open& table, std::size_t close, bool globals,
                      std::vector<Span>& found) const {
  const std::size_t bytes = close - table.from + 1;
  if (bytes < min_bytes_) return;
  if (bytes <= max_bytes_ && table.handed + table.fields <= MAX_HANDED_FIELDS) {
    // Whoever reads this run reads what lies inside it: what was found there and not yet handed
    // over (the latest finds, since runs end in order) is of no use.
    while (!found.empty() && found.back().open > table.from) found.pop_back();
    found.push_back({table.from, close, globals});
    table.handed += table.fields;
  }
  table.from = close + 1;
  table.fields = 0;
}

void TableFinder::take_new(std::map<std::size_t, Span>& out) {
  if (!fresh_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex_);
  fresh_.store(false, std::memory_order_relaxed);
  for (const Span& span : handed_) out.emplace(span.open, span);
  handed_.clear();
}

void TableFinder::report(std::vector<Span>& found, std::size_t passed) {
  if (!found.empty()) {
    std::lock_guard lock(mutex_);
    handed_.insert(handed_.end(), found.begin(), found.end());
    fresh_.store(true, std::memory_order_release);
    found.clear();
  }
  passed_.store(passed, std::memory_order_release);
}

}  // namespace quorvane::luasv::detail
