/*
 * Produces Lua source text: quoted string literals and the collector add-on's imports table.
 * append_quoted is the single escaping routine, used by lua_quote and for every name inside the
 * table. append_list writes one braced table capped at MAX_IMPORT_ENTRIES, append_import joins an
 * installation's ids and names lists, and imports_lua_text filters installations and separates
 * them with ", ".
 */
#include "sightings/lua_text.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

#include "sightings/install_key.h"

namespace quorvane::sightings {
namespace {

// What the add-on has room for in one file.
constexpr std::size_t MAX_IMPORT_ENTRIES = 20000;

// Twenty digits hold any uint64, whose largest value has exactly 20 digits.
void append_number(std::string& out, std::uint64_t n) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // These four bytes get a named escape, and continue skips the decimal escape path below.
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (c >= 32) {
      out += static_cast<char>(c);
      continue;
    }
    // Lua reads up to three digits after a backslash, so a digit that follows would join the
    // escape; three digits leave it where it belongs.
    const bool digit_follows = i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9';
    out += '\\';
    // Control bytes are below 32, so c / 10 is at most 3. For example, a tab followed by '1' gives
    // "\009" and then "1", while a tab followed by 'x' gives just "\9".
    if (digit_follows) {
      out += '0';
      out += static_cast<char>('0' + c / 10);
    } else if (c >= 10) {
      out += static_cast<char>('0' + c / 10);
    }
    out += static_cast<char>('0' + c % 10);
  }
  out += '"';
}

// "{ " entries separated by ", " " }".
template <typename Map, typename Append>
void append_list(std::string& out, const Map& entries, Append append_entry) {
  out += "{ ";
  std::size_t written = 0;
  for (const auto& entry : entries) {
    // The cap is checked before the separator, so entry 20001 and later add nothing. The map's
    // iteration order decides which entries are kept.
    if (written == MAX_IMPORT_ENTRIES) break;
    // The post-increment writes a separator before every entry except the first.
    if (written++ > 0) out += ", ";
    append_entry(entry);
  }
  out += " }";
}

void append_import(std::string& out, std::string_view id, const KillCounters& counters) {
  out += "[\"";
  // The id is appended without escaping. Its only caller passes only ids that valid_addon_id
  // accepts.
  out += id;
  out += "\"] = { ids = ";
  append_list(out, counters.ids, [&](const auto& entry) {
    out += '[';
    append_number(out, entry.first);
    out += "] = { ";
    append_number(out, entry.second.count);
    // Without a name the entry is "{ 12 }", and with one it is "{ 12, "Hogger" }".
    if (entry.second.name) {
      out += ", ";
      append_quoted(out, *entry.second.name);
    }
    out += " }";
  });
  out += ", names = ";
  append_list(out, counters.names, [&](const auto& entry) {
    out += '[';
    append_quoted(out, entry.first);
    out += "] = ";
    append_number(out, entry.second);
  });
  out += " }";
}

}  // namespace

std::string lua_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string imports_lua_text(const KillImports& imports) {
  std::string out = "{ ";
  bool first = true;
  for (const auto& [id, counters] : imports) {
    // Skipped installations leave first untouched, so no stray separator is written.
    if (!valid_addon_id(id) || counters.empty()) continue;
    if (!first) out += ", ";
    first = false;
    append_import(out, id, counters);
  }
  // With no installation written, the result is "{  }" with two spaces.
  out += " }";
  return out;
}

}  // namespace quorvane::sightings
