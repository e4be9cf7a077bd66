#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The reader's scans over runs of bytes: the white space between tokens, short comments, the
// plain bytes of a quoted string and the line feeds of text given back. The last two look at
// sixteen bytes at a time where the processor has SSE2, which every x86-64 has; elsewhere, and for
// the last fifteen bytes of the input, byte by byte, with the same answers. None reads at or past
// `end`. Internal to the reader.
namespace quorvane::luasv::detail {

// Tab, line feed, form feed, carriage return and space; not the vertical tab.
inline bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The first byte at or after `p` that is not white space, or `end`. Byte by byte: gaps are short
// (a space, or a line feed and a tab a level), and a sixteen-byte look at each of them took longer
// than the loop.
[[gnu::always_inline]] inline const char* skip_space(const char* p, const char* end) {
  while (p < end && is_space(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The first line feed at or after `p`, or `end`: where a comment such as "-- [12]" ends. Comments
// are a few bytes long, where memchr's set-up costs more than the search.
[[gnu::always_inline]] inline const char* find_line_end(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i line_feed = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, line_feed)));
    if (found != 0) return p + std::countr_zero(found);
    p += 16;
  }
#endif
  while (p < end && *p != '\n') ++p;
  return p;
}

// Where the plain bytes of a quoted string stop: at the first `quote` or backslash at or after the
// start, or at `end`; `ascii` says whether every byte before it is below 0x80, so that a string
// with neither escapes nor other bytes needs no check of its UTF-8.
struct StringStop {
  const char* at;
  bool ascii;
};

[[gnu::always_inline]] inline StringStop find_string_stop(const char* p, const char* end,
                                                          char quote) {
  unsigned high = 0;
#ifdef __SSE2__
  const __m128i quotes = _mm_set1_epi8(quote);
  const __m128i backslashes = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto stops = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, quotes), _mm_cmpeq_epi8(x, backslashes))));
    const auto highs = static_cast<unsigned>(_mm_movemask_epi8(x));
    if (stops != 0) {
      // The high bytes before the first stop only.
      high |= highs & ((stops & (0u - stops)) - 1);
      return {p + std::countr_zero(stops), high == 0};
    }
    high |= highs;
    p += 16;
  }
#endif
  for (; p < end && *p != quote && *p != '\\'; ++p) high |= static_cast<unsigned char>(*p) & 0x80u;
  return {p, high == 0};
}

// How many line feeds lie in [p, end): the lines of each stretch of a large text given back
// while it is read, so that an error further on still says its line. Sixteen bytes at a time, the
// matches summed per byte lane for up to 255 blocks before the lanes are added up.
inline std::size_t count_line_feeds(const char* p, const char* end) {
  std::size_t count = 0;
#ifdef __SSE2__
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i lanes = zero;
    const std::size_t blocks = std::min<std::size_t>(static_cast<std::size_t>(end - p) / 16, 255);
    for (std::size_t i = 0; i < blocks; ++i, p += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p < end; ++p) count += *p == '\n';
  return count;
}

}  // namespace quorvane::luasv::detail
