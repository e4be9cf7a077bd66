/*
 * Reads ids, texts and list items out of base::Value trees. Number parsing goes through
 * parse_decimal_i64, and positive_id and npc_id_from_guid add their range checks on top.
 * short_text trims the text and then cuts it with push_limited_text, which counts code points by
 * skipping UTF-8 continuation bytes.
 */
#include "sightings/lua_values.h"

#include <charconv>
#include <limits>

#include "base/text.h"

namespace quorvane::sightings {

namespace {

using base::Value;

// This is the int32 maximum, 2147483647, held as int64 so it compares directly with parsed values.
constexpr std::int64_t MAX_ID = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t SHORT_TEXT_CHARS = 200;

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits are tested.
bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::vector<std::pair<std::string, const Value*>> value_strings(const Value& table) {
  std::vector<std::pair<std::string, const Value*>> entries;
  if (table.is_list()) {
    const base::List& list = table.as_list();
    entries.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Index i becomes key i + 1 to match Lua's positions, which start at 1.
      entries.emplace_back(std::to_string(i + 1), &list[i]);
    }
  } else if (table.is_map()) {
    entries.reserve(table.as_map().size());
    // The pointers stay valid only while table is alive and unchanged.
    for (const auto& [key, item] : table.as_map()) entries.emplace_back(key, &item);
  }
  return entries;
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  // from_chars reads a "-" but not a "+", and nothing else around the digits.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // Without this check "+-5" would be accepted, because from_chars reads the "-" once the "+" is
  // gone. A lone "+" leaves empty text, which from_chars rejects.
  if (plus && !text.empty() && text.front() == '-') return std::nullopt;
  std::int64_t n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  // ptr != end rejects trailing characters such as "12a", and ec rejects out-of-range values such
  // as 9223372036854775808.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

std::optional<std::int64_t> positive_id(const Value& value) {
  std::optional<std::int64_t> n;
  if (value.is_int()) {
    n = value.as_int();
  } else if (value.is_string()) {
    n = parse_decimal_i64(value.as_string());
  }
  // A float or any other kind leaves n empty. 0, -3 and 2147483648 are all refused.
  if (!n || *n < 1 || *n > MAX_ID) return std::nullopt;
  return n;
}

std::optional<std::string> short_text(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string trimmed = base::trim_unicode_whitespace(value.as_string());
  if (trimmed.empty()) return std::nullopt;
  std::string out;
  push_limited_text(out, trimmed, SHORT_TEXT_CHARS);
  return out;
}

std::optional<std::int64_t> npc_id_from_guid(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view guid = value.as_string();
  // Only the first six fields matter and the count needs to reach seven: the walk stops there.
  std::string_view fields[6];
  std::size_t count = 0;
  std::size_t start = 0;
  // For "Creature-0-1-2-3-448-ABC" the walk counts 7 fields and fields[5] is "448".
  // "Creature-0-1-2-3-448" stops at 6 fields and gives none.
  while (count < 7) {
    const std::size_t dash = guid.find('-', start);
    const std::string_view field =
        guid.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    // The seventh field is only counted, and anything after its dash is never looked at.
    if (count < 6) fields[count] = field;
    ++count;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count < 7 || (fields[0] != "Creature" && fields[0] != "Vehicle")) return std::nullopt;
  auto id = parse_decimal_i64(fields[5]);
  // Only zero and negatives are refused here. There is no upper bound, unlike positive_id.
  if (!id || *id < 1) return std::nullopt;
  return id;
}

const Value* lua_list_item(const Value& value, std::size_t position) {
  // Positions start at 1, so 0 names no item.
  if (position == 0) return nullptr;
  if (value.is_list()) {
    const base::List& list = value.as_list();
    return position <= list.size() ? &list[position - 1] : nullptr;
  }
  // The member is looked up by decimal text, for example position 3 finds the member "3".
  if (value.is_map()) return value.as_map().find(std::to_string(position));
  return nullptr;
}

Value drop_nulls(const Value& value) {
  if (!value.is_map()) return Value();
  base::Map out;
  // Members are appended in the source map's order.
  out.reserve(value.as_map().size());
  for (const auto& [key, item] : value.as_map()) {
    if (!item.is_null()) out.append(key, item);
  }
  return Value(std::move(out));
}

void push_limited_text(std::string& target, std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  std::size_t end = 0;
  // Only lead bytes are counted, and the loop stops at the (n+1)th one, so the continuation bytes
  // of the nth code point are kept. For "Groß", n = 3 gives "Gro" and n = 4 gives all five bytes.
  while (end < text.size()) {
    if (!is_continuation(text[end])) {
      if (chars == n) break;
      ++chars;
    }
    ++end;
  }
  target.append(text.substr(0, end));
}

}  // namespace quorvane::sightings
