/*
 * Builds and writes the Lua sync files that tell two add-ons what was delivered and which items
 * are wanted. A file's text is held as a SyncText head and tail around one `at` number.
 * write_sync_file compares an existing file with head + its own `at` + tail and leaves it when
 * they match and that `at` is recent; otherwise it writes head + now + tail atomically.
 * sync_file_at reads the `at` back by finding AT_MARK, which each head ends with.
 */
#include "sightings/feedback.h"

#include <charconv>
#include <limits>

#include "account/site.h"
#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/files.h"
#include "base/utf8.h"
#include "sightings/install_key.h"
#include "sightings/lua_text.h"
#include "wow/layout.h"

namespace quorvane::sightings {
namespace {

// Seven days less a second: an unchanged file is left alone for this long after its `at`.
constexpr std::uint64_t MAX_UNCHANGED_AGE_SECS = 7 * 24 * 3600 - 1;
// Both the written heads and sync_file_at use this mark, so changing it changes which existing
// files are recognised.
constexpr std::string_view AT_MARK = "app = { at = ";

template <typename Int>
void append_number(std::string& out, Int n) {
  // 24 characters hold any 64-bit integer, which needs at most 20 digits plus a sign.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// Ends inside the open "wanted" and "items" tables, so append_wanted must follow to close them.
void append_sent(std::string& out, const SentEntries& sent) {
  out += "sent = { ";
  bool first = true;
  for (const auto& [id, seq] : sent) {
    if (!first) out += ", ";
    first = false;
    out += "[\"";
    out += id;
    out += "\"] = ";
    append_number(out, seq);
  }
  out += " }, wanted = { items = { ";
}

void append_wanted(std::string& out, const std::vector<std::int64_t>& wanted) {
  out.reserve(out.size() + wanted.size() * 16);
  bool first = true;
  for (const std::int64_t id : wanted) {
    if (!first) out += ", ";
    first = false;
    out += '[';
    append_number(out, id);
    // A repeated id is written as a repeated key, and Lua keeps one entry for it.
    out += "] = true";
  }
  out += " } }";
}

void write_sync_file(const std::filesystem::path& game, std::string_view folder,
                     const SyncText& text, std::uint64_t now) {
  // An add-on that is not installed gets no file, and the write below never makes parent folders
  // either.
  if (!wow::addon_info(game, folder).installed) return;
  const std::filesystem::path target = wow::addons_dir(game) / folder / SYNC_FILE_NAME;

  // A file longer than any text with an `at` cannot be ours unchanged.
  const std::size_t longest =
      text.head.size() + text.tail.size() + std::numeric_limits<std::uint64_t>::digits10 + 1;
  if (auto existing = base::read_file(target, longest);
      existing && base::is_valid_utf8(*existing)) {
    // The file stays only if its `at` is not in the future, is at most MAX_UNCHANGED_AGE_SECS old,
    // and its bytes equal this text with that same `at`; so "+12" or "0012" forms are rewritten.
    // Written at NOW and checked at NOW + 604799, the age equals the limit and the file stays; at
    // NOW + 604800 it is rewritten.
    const std::optional<std::uint64_t> old = sync_file_at(*existing);
    if (old && *old <= now && now - *old <= MAX_UNCHANGED_AGE_SECS &&
        *existing == text.with_at(*old)) {
      return;
    }
  }
  if (auto written = base::write_file_atomic(target, text.with_at(now), {.make_parents = false});
      !written) {
    // The path is escaped so control characters cannot break the single line.
    base::write_diagnostic_line("sightings " + base::escape_controls(target.string()) + ": " +
                                written.error());
  }
}

}  // namespace

SentEntries install_sent_entries(const SightingsLedger& ledger, std::string_view install_key) {
  // Ending the prefix with ':' keeps keys that only start alike, such as "<key>x:", out of the
  // range.
  std::string prefix(install_key);
  prefix += ':';
  SentEntries entries;
  // The keys of one game folder lie together in the ordered map, and in add-on id order.
  for (auto it = ledger.synced.lower_bound(prefix);
       it != ledger.synced.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view id = std::string_view(it->first).substr(prefix.size());
    // Entries whose id fails valid_addon_id are skipped without ending the scan.
    if (valid_addon_id(id)) entries.emplace_back(id, it->second);
  }
  return entries;
}

std::vector<std::int64_t> wanted_items(const SightingsLedger& ledger) {
  std::vector<std::int64_t> items;
  items.reserve(ledger.wanted.size());
  for (const std::int64_t id : ledger.wanted) {
    // Ids of 0 or below are dropped; order and duplicates are kept.
    if (id >= 1) items.push_back(id);
  }
  return items;
}

std::string SyncText::with_at(std::uint64_t at) const {
  std::string text;
  // 20 is the most digits an `at` can have.
  text.reserve(head.size() + tail.size() + 20);
  text += head;
  append_number(text, at);
  text += tail;
  return text;
}

SyncText collector_sync_text(const SentEntries& sent, const std::vector<std::int64_t>& wanted,
                             const KillImports& imports) {
  SyncText text;
  text.head = "-- Written by the Quorvane app after each upload (";
  text.head += account::SITE_HOST;
  // The head must end with AT_MARK so that sync_file_at finds the number right after it.
  text.head += " docs/sightings.md).\nWowQuorvaneSync = { v = 1, ";
  text.head += AT_MARK;
  // The tail starts with a space, which sync_file_at needs to find the end of the `at` digits.
  text.tail = " }, ";
  append_sent(text.tail, sent);
  append_wanted(text.tail, wanted);
  text.tail += ", imports = ";
  text.tail += imports_lua_text(imports);
  text.tail += " }\n";
  return text;
}

SyncText search_sync_text(const SentEntries& sent, const std::vector<std::int64_t>& wanted,
                          bool share) {
  SyncText text;
  text.head = "-- Written by the Quorvane app.\nQuorvaneSearchSync = { v = 1, ";
  text.head += AT_MARK;
  text.tail = " , share = ";
  text.tail += share ? "true" : "false";
  text.tail += " }, ";
  append_sent(text.tail, sent);
  append_wanted(text.tail, wanted);
  text.tail += " }\n";
  return text;
}

void write_collector_sync(const std::filesystem::path& game, const SightingsLedger& ledger,
                          const KillImports& imports, std::uint64_t now) {
  const SentEntries sent = install_sent_entries(ledger, install_key(game.native()));
  write_sync_file(game, COLLECTOR_ADDON_FOLDER,
                  collector_sync_text(sent, wanted_items(ledger), imports), now);
}

void write_search_sync(const std::filesystem::path& game, const SightingsLedger& ledger, bool share,
                       std::uint64_t now) {
  const SentEntries sent = install_sent_entries(ledger, install_key(game.native()));
  write_sync_file(game, SEARCH_ADDON_FOLDER, search_sync_text(sent, wanted_items(ledger), share),
                  now);
}

std::optional<std::uint64_t> sync_file_at(std::string_view text) {
  // Only the first mark counts; a later one is ignored.
  const std::size_t mark = text.find(AT_MARK);
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(mark + AT_MARK.size());
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view digits = rest.substr(0, space);
  // At most one plus sign is stripped; parsing into an unsigned type rejects a minus, so "-1"
  // fails.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t at = 0;
  // Leading zeros parse, so "0012" gives 12; values past 64 bits fail with an error.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), at);
  // Anything left after the digits, as in "1e5", gives none.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return at;
}

}  // namespace quorvane::sightings
