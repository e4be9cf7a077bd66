#include "sightings/discoveries/kill_scan.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/files.h"
#include "base/folder_listing.h"
#include "base/utf8.h"
#include "luasv/luasv.h"
#include "sightings/discoveries/kill_walk.h"

namespace quorvane::sightings {
namespace {

namespace fs = std::filesystem;

// Entries of a folder that are folders themselves (links followed), sorted by name bytes. A
// folder that cannot be listed has none; an entry that fails ends the listing there.
std::vector<fs::path> sub_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  for (fs::path& entry : base::sorted_folder_entries(folder)) {
    std::error_code kind_ec;
    if (fs::is_directory(entry, kind_ec)) out.push_back(std::move(entry));
  }
  return out;
}

// One line, written at once, so lines from two threads never interleave.
void report(const fs::path& path, const std::string& error) {
  base::write_diagnostic_line("kills " + base::escape_controls(path.string()) + ": " + error);
}

KillCounters read_kill_counters(const fs::path& path, std::uint64_t size) {
  if (size > MAX_KILL_FILE_BYTES) return {};
  auto bytes = base::read_file(path, MAX_KILL_FILE_BYTES);
  if (!bytes) return {};
  auto document = luasv::parse_saved_variables(*bytes);
  if (!document) {
    report(path, document.error());
    return {};
  }
  *bytes = std::string();  // the text is not needed while the tree is walked
  return kill_counters_of(*document, base::decode_utf8_lossy(path.stem().native()));
}

// Every file the scan reads for one account: its own SavedVariables folder, then each
// character's (two levels below, realm then character), sorted by path bytes.
std::vector<fs::path> account_files(const fs::path& account) {
  std::vector<fs::path> files = other_addon_files(account / "SavedVariables");
  for (const fs::path& realm : sub_folders(account)) {
    for (const fs::path& character : sub_folders(realm)) {
      for (fs::path& file : other_addon_files(character / "SavedVariables")) {
        files.push_back(std::move(file));
      }
    }
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return files;
}

}  // namespace

std::vector<fs::path> other_addon_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.ends_with(".lua") || name.starts_with("Blizzard_")) continue;
    if (name == "QuorvaneSearch.lua" || name == "WowQuorvane.lua") continue;
    out.push_back(it->path());
  }
  return out;
}

KillCountersByAccount scan_kill_counters(const fs::path& game, KillCounterCache& cache) {
  KillCountersByAccount result;
  std::set<fs::path> seen;
  for (const fs::path& account : sub_folders(game / "WTF" / "Account")) {
    KillCounters merged;
    for (const fs::path& path : account_files(account)) {
      seen.insert(path);
      const std::optional<base::FileStamp> stamp = base::file_stamp(path);
      if (!stamp) continue;
      auto cached = cache.find(path);
      if (cached == cache.end() || cached->second.size != stamp->size ||
          cached->second.mtime_secs != stamp->mtime_secs) {
        cached = cache
                     .insert_or_assign(path,
                                       CachedKillCounters{
                                           .size = stamp->size,
                                           .mtime_secs = stamp->mtime_secs,
                                           .counters = read_kill_counters(path, stamp->size),
                                       })
                     .first;
      }
      merge_kill_counters(merged, cached->second.counters);
    }
    if (merged.empty()) continue;
    // Two folder names that differ only in invalid bytes name one account.
    merge_kill_counters(result[base::decode_utf8_lossy(account.filename().native())], merged);
  }
  std::erase_if(cache, [&](const auto& entry) { return !seen.contains(entry.first); });
  return result;
}

std::optional<std::pair<std::string, KillCounters>> import_entry(KillCountersByAccount& scanned,
                                                                 std::string_view account,
                                                                 std::string_view collector_id) {
  const auto it = scanned.find(std::string(account));
  if (it == scanned.end()) return std::nullopt;
  std::pair<std::string, KillCounters> entry{std::string(collector_id), std::move(it->second)};
  scanned.erase(it);
  return entry;
}

}  // namespace quorvane::sightings
