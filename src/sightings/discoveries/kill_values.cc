/*
 * Implements the checks the kill-counter walk applies to other add-ons' keys and values:
 * whole-number counts, decimal or GUID creature ids, creature-name text, float-looking text, and
 * substring word matches on path elements. The file-local helpers do the byte-level work.
 * parse_decimal_id underlies both forms of parse_small_id. is_name_text chains a byte-size filter,
 * a bounded code-point count, an ICU letter test and parses_as_float. No state is shared: each
 * function depends only on its argument.
 */
#include "sightings/discoveries/kill_values.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>

namespace quorvane::sightings {
namespace {

// Counts above ten million are refused; kill_count_of compares both int64 and double values
// against this bound.
constexpr std::uint32_t MAX_KILL_COUNT = 10'000'000;
// The largest signed 32-bit value: ids above it are refused even though they would fit a uint32.
constexpr std::uint32_t MAX_SMALL_ID = 2'147'483'647;
// Also used as a byte bound in is_name_text, since fewer than 2 bytes cannot hold 2 code points.
constexpr std::size_t MIN_NAME_SCALARS = 2;
constexpr std::size_t MAX_NAME_SCALARS = 80;
// A code point takes at most four bytes, so a longer text has more than 80 of them.
constexpr std::size_t MAX_NAME_BYTES = MAX_NAME_SCALARS * 4;

// Substrings, not whole words: "bestiar" matches both "bestiary" and "bestiaries".
constexpr std::array<std::string_view, 8> KILL_WORDS = {"kill",     "mob", "slain",   "slay",
                                                        "creature", "npc", "bestiar", "victim"};

// Short entries such as "rep", "pos" and "xp" also match inside longer elements, e.g. "reputation"
// and "position".
constexpr std::array<std::string_view, 42> NOISE_WORDS = {
    "loot",    "item",   "drop",     "price",    "auction", "quest", "reward",  "rep",    "skill",
    "spell",   "achiev", "currency", "gold",     "money",   "xp",    "exp",     "zone",   "map",
    "bag",     "bank",   "mail",     "vendor",   "recipe",  "craft", "setting", "option", "config",
    "profile", "pos",    "point",    "frame",    "minimap", "chat",  "friend",  "guild",  "player",
    "talent",  "aura",   "buff",     "cooldown", "damage",  "heal"};

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Digits only (a leading "+" allowed), valued 1 to 2147483647. Accumulation stops once the value
// is out of range, so a long run of digits is still one pass.
std::optional<std::uint32_t> parse_decimal_id(std::string_view text) {
  // A lone "+" becomes empty and is refused by the next check; "-" is not stripped, so negative
  // text fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // After one step past 2147483647 the value is at most 21474836479, far below uint64 overflow;
    // "99999999999999999999999" stops at its tenth digit.
    if (value > MAX_SMALL_ID) return std::nullopt;
  }
  // Leading zeros are kept ("00448" gives 448), but an all-zero text gives 0, which is no id.
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// `lower` must already be lower-case ASCII: only `text` is folded, and non-ASCII bytes compare
// unchanged.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool has_letter(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // U8_NEXT advances i past one code point, or past a malformed sequence with c set negative, so
    // the loop always moves forward.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;
    // Below 0x80 only A to Z and a to z count, so digits and punctuation are not letters; above
    // it, ICU's alphabetic property decides.
    if (c < 0x80 ? is_ascii_letter(static_cast<char>(c)) : u_isUAlphabetic(c)) return true;
  }
  return false;
}

std::size_t count_scalars_up_to(std::string_view text, std::size_t limit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::size_t count = 0;
  // Counting stops once count passes limit, so the result is at most limit + 1 and the cost is
  // bounded; a malformed sequence counts as one.
  for (std::int32_t i = 0; i < length && count <= limit; ++count) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
  }
  return count;
}

template <std::size_t N>
bool holds_any(std::string_view element, const std::array<std::string_view, N>& words) {
  for (const std::string_view word : words) {
    if (element.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::uint32_t> kill_count_of(const base::Value& value) {
  if (value.is_int()) {
    const std::int64_t n = value.as_int();
    // Zero and negatives are refused before the cast, so nothing wraps around into uint32.
    if (n < 1 || n > MAX_KILL_COUNT) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_double()) {
    const double d = value.as_double();
    // NaN fails both comparisons.
    if (!(d >= 1.0 && d <= MAX_KILL_COUNT) || std::trunc(d) != d) return std::nullopt;
    // After the range and trunc checks the cast is exact: 5.0 gives 5, while 2.5 and 1e300 are
    // refused.
    return static_cast<std::uint32_t>(d);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_small_id(std::string_view text) {
  // Decimal text is tried first, so "448" never reaches the GUID branch.
  if (auto id = parse_decimal_id(text)) return id;
  // A GUID: only its first six fields are looked at.
  std::string_view rest = text;
  for (int field = 0; field < 6; ++field) {
    const std::size_t dash = rest.find('-');
    const std::string_view value = rest.substr(0, dash);
    // The first field must be exactly "Creature" or "Vehicle", case-sensitive; fields 1 to 4 are
    // skipped unchecked.
    if (field == 0 && value != "Creature" && value != "Vehicle") return std::nullopt;
    // substr(0, npos) takes the rest, so "Creature-0-1-2-3-448" parses, and the sixth field of
    // "Creature-0-4456-0-1234-448-0000ABCDEF" gives 448; an empty field gives nullopt.
    if (field == 5) return parse_decimal_id(value);
    // A text with fewer than six fields is refused.
    if (dash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(dash + 1);
  }
  return std::nullopt;
}

bool parses_as_float(std::string_view text) {
  // Only one sign is removed, so "+-1" fails the digit scan.
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  // The words must match the whole text, so "infinite" and "nan(1)" are refused.
  for (const std::string_view word : {"inf", "infinity", "nan"}) {
    if (equals_ignoring_ascii_case(text, word)) return true;
  }
  std::size_t i = 0;
  // Advances the shared index i and returns how many digits it consumed.
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    return i - from;
  };
  std::size_t mantissa_digits = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa_digits += digits();
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, while "." and "e5" do not.
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An exponent needs a digit after its optional sign, so "1e" and "1e+" fail.
    if (digits() == 0) return false;
  }
  // Anything left over, such as the second point of "1.5.2" or the "x" of "0x10", means the text
  // is not a float.
  return i == text.size();
}

bool is_name_text(std::string_view text) {
  // Byte filter: fewer than 2 bytes cannot hold 2 code points, and more than 320 bytes must hold
  // more than 80, so only texts that could pass are decoded.
  if (text.size() < MIN_NAME_SCALARS || text.size() > MAX_NAME_BYTES) return false;
  // Counting stops at 81, which is enough to reject an over-long name.
  const std::size_t scalars = count_scalars_up_to(text, MAX_NAME_SCALARS);
  if (scalars < MIN_NAME_SCALARS || scalars > MAX_NAME_SCALARS) return false;
  // Both remaining scans are bounded by the 320-byte limit checked above.
  return has_letter(text) && !parses_as_float(text);
}

bool has_kill_word(std::string_view element) {
  return holds_any(element, KILL_WORDS);
}

bool has_noise_word(std::string_view element) {
  return holds_any(element, NOISE_WORDS);
}

}  // namespace quorvane::sightings
