/*
 * Checks and repairs UTF-8 text. Validation first tests for pure ASCII eight bytes at a time and
 * leaves everything else to simdjson's validator. Lossy decoding copies valid input whole;
 * otherwise it walks the bytes, copying ASCII runs and well-formed sequences and writing one
 * replacement sequence for each bad lead byte or broken sequence. append_utf8 encodes a single
 * code point in the same way, replacing surrogates and values past U+10FFFF.
 */
#include "base/utf8.h"

#include <simdjson.h>

#include <cstdint>
#include <cstring>

namespace quorvane::base {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Short texts are mostly ASCII; answering those without the vectorised validator's set-up cost
// matters when a reader checks millions of small strings.
bool is_ascii(const char* s, std::size_t n) {
  std::size_t i = 0;
  // memcpy reads eight bytes without any alignment demand; the mask tests the top bit of each byte
  // at once.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(s[i]) & 0x80) return false;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  if (is_ascii(bytes.data(), bytes.size())) return true;
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  append_utf8_lossy(out, bytes);
  return out;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    out.append(bytes);
    return;
  }
  // The extra eight bytes leave room for a few replacements, each of which can be longer than the
  // bytes it stands for.
  out.reserve(out.size() + bytes.size() + 8);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = s + bytes.size();
  while (s < end) {
    if (*s < 0x80) {
      const auto* run = s;
      while (s < end && *s < 0x80) ++s;
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(s - run));
      continue;
    }
    // Continuation count and the allowed range of the first continuation byte; the range
    // excludes overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    const unsigned char lead = *s;
    int need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead == 0xE0) {
      need = 2;
      lo = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      need = 2;
    } else if (lead == 0xED) {
      need = 2;
      hi = 0x9F;
    } else if (lead == 0xF0) {
      need = 3;
      lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      need = 3;
    } else if (lead == 0xF4) {
      need = 3;
      hi = 0x8F;
    } else {
      out.append(REPLACEMENT);
      ++s;
      continue;
    }
    const auto* t = s + 1;
    int got = 0;
    // A byte out of range ends the loop without being used, so it is read again as the start of
    // the next sequence: E0 80 gives two replacements, because 80 is below A0.
    while (got < need && t < end) {
      const unsigned char first_lo = got == 0 ? lo : 0x80;
      const unsigned char first_hi = got == 0 ? hi : 0xBF;
      if (*t < first_lo || *t > first_hi) break;
      ++t;
      ++got;
    }
    if (got == need) {
      out.append(reinterpret_cast<const char*>(s), static_cast<std::size_t>(t - s));
    } else {
      out.append(REPLACEMENT);
    }
    // A truncated sequence skips its accepted prefix as one replacement: E2 82 41 gives one
    // replacement followed by "A".
    s = t;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    out.append(REPLACEMENT);
  } else if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For example U+00E9: 0xE9 >> 6 is 3, giving C3, and 0xE9 & 0x3F is 0x29, giving A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace quorvane::base
