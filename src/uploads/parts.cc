/*
 * Cuts a database value into uploadable parts and judges part names. Plain names and
 * "<group>/<entry>" names follow different rules. cut_parts sorts the maps in place before moving
 * values out, so its output order is deterministic.
 */
#include "uploads/parts.h"

#include <algorithm>

namespace quorvane::uploads {
namespace {

constexpr std::size_t MAX_ENTRY_CHARACTERS = 128;
constexpr std::size_t MAX_PLAIN_BYTES = 64;

bool is_group_key(std::string_view key) {
  return std::find(std::begin(GROUP_KEYS), std::end(GROUP_KEYS), key) != std::end(GROUP_KEYS);
}

bool plain_name_accepted(std::string_view name) {
  if (name.empty() || name.size() > MAX_PLAIN_BYTES) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The text after "<group>/": counted in characters; C0 controls and DEL are single bytes, and the
// C1 controls U+0080..U+009F are the two-byte forms C2 80..C2 9F.
bool entry_name_accepted(std::string_view rest) {
  if (rest.empty()) return false;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte, counted with its lead
    if (++characters > MAX_ENTRY_CHARACTERS) return false;
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
    // The input is valid UTF-8, so the next byte is a continuation of at least 0x80, and ≤ 0x9F
    // means U+0080..U+009F.
    if (c == 0xC2 && i + 1 < rest.size() && static_cast<unsigned char>(rest[i + 1]) <= 0x9F) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<Part> cut_parts(base::Value&& db) {
  std::vector<Part> parts;
  if (!db.is_map()) return parts;
  base::Map& top = db.as_map();
  // Sorting mutates `db`'s own maps; the parts follow that byte order.
  top.sort_by_key();
  for (auto& [key, value] : top) {
    if (is_group_key(key) && value.is_map()) {
      base::Map& group = value.as_map();
      group.sort_by_key();
      for (auto& [entry, entry_value] : group) {
        // An empty group object yields no parts at all.
        parts.push_back({key + "/" + entry, std::move(entry_value)});
      }
    } else {
      parts.push_back({std::string(key), std::move(value)});
    }
  }
  return parts;
}

bool part_name_accepted(std::string_view name) {
  const std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) return plain_name_accepted(name);
  // The group test is case-sensitive: "Characters/x" and "/x" fail.
  return is_group_key(name.substr(0, slash)) && entry_name_accepted(name.substr(slash + 1));
}

}  // namespace quorvane::uploads
