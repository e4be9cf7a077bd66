/*
 * Keeps the archive folder in bounds in two passes that share only the current time. First it
 * deletes expired or unreadable site cache files under the forever folder, removing entries by
 * name through the opened folder. Then it strips market data from old daily addon snapshots. The
 * second pass keeps a JSON record of account folder to handled days: it is read at the start,
 * updated in memory and written back in one atomic step only when a day was added. Failures become
 * single stderr lines and never stop the walk.
 */
#include "forever/maintenance.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "archive/archive.h"
#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/files.h"
#include "base/gzip.h"
#include "base/json.h"
#include "base/open_dir.h"
#include "base/utf8.h"
#include "forever/cache_files.h"

namespace quorvane::forever {

namespace {

namespace fs = std::filesystem;

// Thirty days of 86,400 seconds; the cutoff is the day name of now minus this.
constexpr std::uint64_t TRIM_AFTER_SECS = 2'592'000;
constexpr std::string_view ACCOUNT_LIST_NAME = "account-characters.json";
constexpr std::string_view TRIMMED_NAME = "addon-trimmed.json";
// Far above any real record of trimmed days.
constexpr std::size_t MAX_TRIMMED_BYTES = 64u << 20;

// Account folder name to the days already trimmed, both in byte order.
using Trimmed = std::map<std::string, std::set<std::string>>;

void remove_entry(const base::OpenDir& dir, const fs::path& folder, std::string_view name) {
  auto removed = dir.remove(name);
  // A failed removal, such as of a sub-folder, is only reported, and the walk goes on.
  if (!removed) {
    base::write_diagnostic_line("forever prune " +
                                base::escape_controls((folder / std::string(name)).string()) +
                                ": " + removed.error());
  }
}

// Whether a cache file may stay; a guild file that keeps its place loses its old member data.
bool keep_guild_file(const fs::path& path, std::uint64_t now) {
  auto guild = read_guild_file(path);
  // An unreadable file and a file whose roster is too old both go, whatever their details hold.
  if (!guild || age_secs(now, guild->fetched_at) > CACHE_MAX_AGE_SECS) return false;
  const std::size_t before = guild->details.size();
  std::erase_if(guild->details, [now](const auto& entry) {
    return age_secs(now, entry.second.fetched_at) > CACHE_MAX_AGE_SECS;
  });
  // Rewriting only when an entry went keeps an unchanged file byte for byte.
  if (guild->details.size() != before) write_guild_file(path, *guild);
  return true;
}

bool keep_character_file(const fs::path& path, std::uint64_t now) {
  auto member = read_character_file(path);
  return member && age_secs(now, member->fetched_at) <= CACHE_MAX_AGE_SECS;
}

void prune_region(const fs::path& folder, std::uint64_t now) {
  auto dir = base::OpenDir::open(folder);
  if (!dir) return;
  auto names = dir->names();
  if (!names) return;
  for (const std::string& name : *names) {
    const fs::path path = folder / name;
    bool keep = false;
    // A name that is not valid UTF-8 is never kept, whatever its ending.
    if (base::is_valid_utf8(name)) {
      if (name.starts_with("guild-") && name.ends_with(".json")) {
        keep = keep_guild_file(path, now);
      } else if (name.size() >= 10 && name.starts_with("character-") && name.ends_with(".json")) {
        keep = keep_character_file(path, now);
      }
    }
    // Anything not matched, including folders and other file names, is handed to remove.
    if (!keep) remove_entry(*dir, folder, name);
  }
}

void prune_cache(const fs::path& forever, std::uint64_t now) {
  // A forever folder that is a link, or missing, holds nothing of ours to prune.
  auto dir = base::OpenDir::open(forever);
  if (!dir) return;
  // symlink_status sees a link in the list's place without following it, so a link is removed as
  // itself; an error here leaves the list alone.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(forever / ACCOUNT_LIST_NAME, ec)) &&
      !read_account_characters(forever, now)) {
    remove_entry(*dir, forever, ACCOUNT_LIST_NAME);
  }
  auto names = dir->names();
  if (!names) return;
  for (const std::string& name : *names) {
    // Only folders are walked; plain files beside them stay.
    if (dir->is_folder(name)) prune_region(forever / name, now);
  }
}

Trimmed read_trimmed(const fs::path& path) {
  auto text = base::read_file(path, MAX_TRIMMED_BYTES);
  if (!text) return {};
  auto doc = base::parse_json(*text);
  if (!doc || !doc->is_map()) return {};
  Trimmed trimmed;
  for (const auto& [account, days] : doc->as_map()) {
    // Any part of the wrong shape makes the whole record empty, so every old day is read again
    // rather than trusted.
    if (!days.is_list()) return {};
    auto& recorded = trimmed[std::string(account)];
    for (const base::Value& day : days.as_list()) {
      if (!day.is_string()) return {};
      // The set drops repeated days and sorts them.
      recorded.emplace(day.as_string());
    }
  }
  return trimmed;
}

std::string trimmed_text(const Trimmed& trimmed) {
  std::string out = "{";
  for (const auto& [account, days] : trimmed) {
    // While only the opening brace is there, no account has been written yet; every later account
    // is preceded by a comma.
    if (out.size() > 1) out.push_back(',');
    base::append_json_string(out, account);
    out += ":[";
    bool first = true;
    for (const std::string& day : days) {
      if (!first) out.push_back(',');
      first = false;
      base::append_json_string(out, day);
    }
    out.push_back(']');
  }
  out.push_back('}');
  return out;
}

void trim_failed(const fs::path& path, std::string_view error) {
  base::write_diagnostic_line("archive trim " + base::escape_controls(path.string()) + ": " +
                              std::string(error));
}

// Strips the market data of one snapshot; true when the day is handled.
bool trim_snapshot(const fs::path& file) {
  auto snapshot = archive::read_json_gz(file);
  if (!snapshot) {
    trim_failed(file, "unreadable");
    return false;
  }
  base::Value* db = snapshot->get("zelvikDB");
  // A snapshot without a zelvikDB object counts as handled and is recorded without a rewrite.
  if (!db || !db->is_map()) return true;
  const bool markets = db->as_map().erase("markets");
  const bool scans = db->as_map().erase("auctionScan");
  // With nothing to strip, the file keeps its bytes, but the day is still recorded.
  if (!markets && !scans) return true;
  auto compressed = base::gzip_bytes(base::to_json(*snapshot));
  if (!compressed) {
    trim_failed(file, compressed.error());
    return false;
  }
  auto written = base::write_file_atomic(file, *compressed);
  if (!written) {
    trim_failed(file, written.error());
    return false;
  }
  return true;
}

void trim_snapshots(const fs::path& archive_folder, std::uint64_t now) {
  const fs::path record_path = archive_folder / TRIMMED_NAME;
  Trimmed trimmed = read_trimmed(record_path);
  // Clamped at zero so an early clock cannot wrap the unsigned subtraction. Day names compare as
  // text, which orders names like "2026-11-13" by date.
  const std::string cutoff = archive::day_name(now >= TRIM_AFTER_SECS ? now - TRIM_AFTER_SECS : 0);
  bool recorded_any = false;
  for (const archive::Subfolder& account : archive::list_subfolders(archive_folder / "addon")) {
    // Days are listed oldest first: the first recent one ends the account.
    for (const archive::ArchiveDay& day : archive::list_archive_days(account.folder)) {
      if (day.day >= cutoff) break;
      auto known = trimmed.find(account.name);
      if (known != trimmed.end() && known->second.contains(day.day)) continue;
      // A day that failed is left out of the record, so it is tried and reported again at the next
      // run.
      if (!trim_snapshot(day.file)) continue;
      trimmed[account.name].insert(day.day);
      recorded_any = true;
    }
  }
  // No new day means the record file is not rewritten.
  if (!recorded_any) return;
  auto written = base::write_file_atomic(record_path, trimmed_text(trimmed));
  if (!written) trim_failed(record_path, written.error());
}

}  // namespace

void prune_and_trim_task(const fs::path& archive, const fs::path& forever,
                         const runtime::Clock& clock) {
  prune_cache(forever, clock.now_unix_secs());
  trim_snapshots(archive, clock.now_unix_secs());
}

}  // namespace quorvane::forever
