#pragma once

#include <cstdint>

#include "luasv/char_class.h"

// Number tokens as the game's loader reads them. A token starts with a sign, a point or a digit
// and runs over every byte that could go on a number (letters, digits, "_", ".", "#", and a sign
// after an exponent's "e"), so "12x" is one bad token, not 12 followed by a name. A decimal
// integer within int64 is an integer, and any other decimal token a double read as strtod reads
// it; a hexadecimal one ("0x1F", after an optional sign) is an integer up to the largest int64.
// What is no finite number is null rather than an error: a hexadecimal literal with no digits or
// too large, a decimal one past the largest double, infinities, NaNs and the 1.#INF family. A
// decimal one below the smallest double is a zero of its sign. The readers below never read at or
// past `end`. Internal to the reader.
namespace quorvane::luasv::detail {

// A byte that a decimal number token runs over wherever it stands ("+" and "-" only after an
// exponent's "e").
inline bool continues_number(unsigned char c) {
  return is_name_char(c) || c == '.' || c == '#';
}

inline int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  const unsigned char l = c | 0x20;
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// Most numbers are plain decimal integers: up to 18 digits (which cannot overflow), after an
// optional sign, that no byte of a longer token follows are their value, without the token's
// general reading. A 19th digit is such a byte. Moves `p` past it and says so when the number at
// `p` is one; leaves `p` otherwise. Inline where the reader calls it: it is taken for every
// number and every integer key of the file.
[[gnu::always_inline]] inline bool read_plain_integer(const char*& p, const char* end,
                                                      std::int64_t& value) {
  const char* s = p;
  bool negative = false;
  if (s < end && (*s == '+' || *s == '-')) {
    negative = *s == '-';
    ++s;
  }
  const char* d = s;
  std::int64_t v = 0;
  for (; d < end && d - s < 18 && is_digit(static_cast<unsigned char>(*d)); ++d) {
    v = v * 10 + (*d - '0');
  }
  if (d == s || (d < end && continues_number(static_cast<unsigned char>(*d)))) return false;
  p = d;
  value = negative ? -v : v;
  return true;
}

// A number token read: what it is worth and where it ends.
struct Number {
  enum class Kind : std::uint8_t { Integer, Float, Null, Bad };
  Kind kind = Kind::Bad;
  std::int64_t integer = 0;
  double real = 0;
  const char* end = nullptr;  // just past the token; a bad one is the bytes before this
};

// The number token at `p`, which lies before `end` and starts with a sign, a point or a digit.
Number read_number(const char* p, const char* end);

}  // namespace quorvane::luasv::detail
