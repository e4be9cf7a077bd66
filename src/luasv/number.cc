#include "luasv/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace quorvane::luasv::detail {

namespace {

// For a decimal token that std::from_chars found out of range: whether its magnitude is at
// least 1 (so it overflowed) rather than below the smallest double (so it underflowed to zero).
bool magnitude_at_least_one(std::string_view t) {
  const std::size_t e_pos = t.find_first_of("eE");
  const std::string_view mantissa = t.substr(0, e_pos);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::int64_t power = 0;
  bool found = false;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    const char c = mantissa[i];
    if (c == '.' || c == '0') continue;
    power = i < point ? static_cast<std::int64_t>(point - i - 1)
                      : -static_cast<std::int64_t>(i - point);
    found = true;
    break;
  }
  if (!found) return false;
  std::int64_t exponent = 0;
  if (e_pos != std::string_view::npos) {
    std::string_view e = t.substr(e_pos + 1);
    bool negative = false;
    if (!e.empty() && (e.front() == '+' || e.front() == '-')) {
      negative = e.front() == '-';
      e.remove_prefix(1);
    }
    constexpr std::int64_t CAP = std::int64_t{1} << 40;
    for (char c : e) {
      exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), CAP);
    }
    if (negative) exponent = -exponent;
  }
  return power + exponent >= 0;
}

// One decimal number token. Integers are tried first (a leading sign allowed). Otherwise the
// token is read as a double the way std::from_chars reads decimal text, which is the classic
// strtod grammar without its locale, leading blanks or hexadecimal floats: an optional sign,
// digits with an optional point ("5." and ".5" both read), an optional exponent with digits, or
// the words inf, infinity and nan in any case. A leading "+" is accepted by hand, since
// from_chars refuses it. Results that round past the largest double are infinite and so null;
// results below the smallest one round to zero and stay floats. Tokens in the 1.#INF family are
// null as well.
void read_decimal(std::string_view token, Number& out) {
  std::string_view unsigned_ok = token;
  if (token.size() >= 2 && token[0] == '+' && token[1] != '+' && token[1] != '-') {
    unsigned_ok.remove_prefix(1);
  }
  const char* first = unsigned_ok.data();
  const char* last = first + unsigned_ok.size();
  std::int64_t i = 0;
  if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
    out.kind = Number::Kind::Integer;
    out.integer = i;
    return;
  }
  double d = 0;
  auto r = std::from_chars(first, last, d, std::chars_format::general);
  if (r.ptr == last && r.ec == std::errc()) {
    if (std::isfinite(d)) {
      out.kind = Number::Kind::Float;
      out.real = d;
    } else {
      out.kind = Number::Kind::Null;
    }
    return;
  }
  if (r.ptr == last && r.ec == std::errc::result_out_of_range) {
    if (magnitude_at_least_one(unsigned_ok)) {
      out.kind = Number::Kind::Null;
    } else {
      out.kind = Number::Kind::Float;
      out.real = unsigned_ok.front() == '-' ? -0.0 : 0.0;
    }
    return;
  }
  std::string lower(token);
  for (char& c : lower)
    c = static_cast<char>(c | (is_alpha(static_cast<unsigned char>(c)) ? 0x20 : 0));
  if (lower.find("inf") != std::string::npos || lower.find("nan") != std::string::npos ||
      lower.find("#ind") != std::string::npos) {
    out.kind = Number::Kind::Null;
    return;
  }
  out.kind = Number::Kind::Bad;
}

}  // namespace

Number read_number(const char* p, const char* end) {
  Number number;
  const char* s = p;
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
  }
  if (end - s >= 2 && s[0] == '0' && (s[1] | 0x20) == 'x') {
    s += 2;
    const char* digits = s;
    std::uint64_t v = 0;
    bool too_big = false;
    constexpr std::uint64_t MAX = std::numeric_limits<std::int64_t>::max();
    for (int h; s < end && (h = hex_value(static_cast<unsigned char>(*s))) >= 0; ++s) {
      if (too_big) continue;
      if (v > (MAX - static_cast<std::uint64_t>(h)) / 16) {
        too_big = true;
      } else {
        v = v * 16 + static_cast<std::uint64_t>(h);
      }
    }
    number.end = s;
    // An empty or oversized literal is no number at all rather than an error.
    if (s == digits || too_big) {
      number.kind = Number::Kind::Null;
    } else {
      const auto i = static_cast<std::int64_t>(v);
      number.kind = Number::Kind::Integer;
      number.integer = negative ? -i : i;
    }
    return number;
  }
  while (s < end) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (continues_number(c) || ((c == '+' || c == '-') && (s[-1] | 0x20) == 'e')) {
      ++s;
    } else {
      break;
    }
  }
  number.end = s;
  read_decimal(std::string_view(p, static_cast<std::size_t>(s - p)), number);
  return number;
}

}  // namespace quorvane::luasv::detail
