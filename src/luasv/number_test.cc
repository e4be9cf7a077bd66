#include "luasv/number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::luasv::detail {
namespace {

// A number read as "int 12 @2", "float 0.5 @3", "null @3" or "bad @1": what it is worth and
// where it ends. Floats are written shortest, so a negative zero shows as -0.
std::string shown(const Number& number, const char* start) {
  std::string out;
  switch (number.kind) {
    case Number::Kind::Integer:
      out = "int " + std::to_string(number.integer);
      break;
    case Number::Kind::Float: {
      char buffer[32];
      const auto written = std::to_chars(buffer, buffer + sizeof buffer, number.real);
      out = "float " + std::string(buffer, written.ptr);
      break;
    }
    case Number::Kind::Null:
      out = "null";
      break;
    case Number::Kind::Bad:
      out = "bad";
      break;
  }
  return out + " @" + std::to_string(number.end - start);
}

// The number at the start of `text`, read as the reader reads it: a plain integer when it is one,
// the token's general reading otherwise. Where the plain reading takes the number, the general
// one must give the same, so that it is only a shortcut. The text lies in a copy of exactly its
// size, so that a sanitizer sees a read past its end.
std::string read(const std::string& text) {
  const auto exact = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), exact.get());
  const char* const start = exact.get();
  const char* const end = start + text.size();
  const std::string general = shown(read_number(start, end), start);
  const char* p = start;
  std::int64_t value = 0;
  if (!read_plain_integer(p, end, value)) return general;
  const std::string plain = "int " + std::to_string(value) + " @" + std::to_string(p - start);
  EXPECT_EQ(plain, general) << "the plain and the general reading of " << text;
  return plain;
}

TEST(LuasvNumber, ReadsTokensToTheirValueAndTheirEnd) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Where a token ends: at the first byte that cannot go on a number.
      {"12-3", "int 12 @2"},
      {"12,", "int 12 @2"},
      {"1.5}", "float 1.5 @3"},
      {"1e+5-2", "float 1e+05 @4"},
      {"1E-2+1", "float 0.01 @4"},
      {"0x1p4", "int 1 @3"},
      {"0x1.8", "int 1 @3"},
      {"0x1Fg", "int 31 @4"},
      {"+-1", "bad @1"},
      {"++1", "bad @1"},
      {"-", "bad @1"},
      {"1_000", "bad @5"},
      {"1e5e5", "bad @5"},
      {"12#", "bad @3"},
      {"1e", "bad @2"},
      {"1e+", "bad @3"},
      {".", "bad @1"},
      {".e1", "bad @3"},
      // Integers at the ends of int64, in and out of the 18 digits read the plain way.
      {"999999999999999999", "int 999999999999999999 @18"},
      {"-999999999999999999", "int -999999999999999999 @19"},
      {"9223372036854775807", "int 9223372036854775807 @19"},
      {"+9223372036854775807", "int 9223372036854775807 @20"},
      {"-9223372036854775808", "int -9223372036854775808 @20"},
      {"9223372036854775808", "float 9223372036854775808 @19"},
      {"-9223372036854775809", "float -9223372036854775808 @20"},
      {"00000000000000000000001", "int 1 @23"},
      {"-0", "int 0 @2"},
      {"0x7fffffffffffffff", "int 9223372036854775807 @18"},
      {"-0x7FFFFFFFFFFFFFFF", "int -9223372036854775807 @19"},
      {"-0x8000000000000000", "null @19"},
      {"0x00000000000000000000000000000001", "int 1 @34"},
      {"+0x10", "int 16 @5"},
      {"0x", "null @2"},
      {"-0x,", "null @3"},
      // Floats at the ends of double.
      {"1.7976931348623157e308", "float 1.7976931348623157e+308 @22"},
      {"1.8e308", "null @7"},
      {"4.9e-324", "float 5e-324 @8"},
      {"2e-324", "float 0 @6"},
      {"-2e-324", "float -0 @7"},
      {"1e99999999999999999999", "null @22"},
      {"1e-99999999999999999999", "float 0 @23"},
      {"0e99999999999999999999", "float 0 @22"},
      {"0.000e400", "float 0 @9"},
      {"-0.0", "float -0 @4"},
      {"+.5", "float 0.5 @3"},
      {"5.e3", "float 5000 @4"},
      // Tokens that are no finite number.
      {"-inf", "null @4"},
      {"-infinity", "null @9"},
      {"-nan(ind)", "null @4"},
      {"1.#IND00", "null @8"},
      {"-1.#INF00", "null @9"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
}

}  // namespace
}  // namespace quorvane::luasv::detail
