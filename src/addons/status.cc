/*
 * Keeps in-memory marks of failed updates per game folder, and turns the catalogue into one status
 * per add-on. UpdateFailures guards its map with a mutex and keys it by folder_key, so a folder
 * written with doubled or trailing slashes finds the same marks. scan_addon_statuses reads each
 * catalogue folder only when a game folder is given, and shows a failure mark only for an
 * installed add-on. addon_statuses_to_value turns the statuses into a list of maps, in catalogue
 * order.
 */
#include "addons/status.h"

#include "addons/catalog.h"
#include "wow/layout.h"

namespace quorvane::addons {

namespace {

// A folder named with a doubled or a final separator is the same folder.
std::filesystem::path folder_key(const std::filesystem::path& game) {
  std::string key;
  key.reserve(game.native().size());
  for (const char c : game.native()) {
    // A slash right after a slash is dropped, so "/g//x/" becomes "/g/x/", and the loop below then
    // trims it to "/g/x".
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key += c;
  }
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

void UpdateFailures::set(const std::filesystem::path& game, std::string_view id, bool failed) {
  std::lock_guard lock(mutex_);
  if (failed) {
    failed_[folder_key(game)].emplace(id);
    return;
  }
  const auto folder = failed_.find(folder_key(game));
  // Clearing a mark that was never set does nothing.
  if (folder == failed_.end()) return;
  if (const auto mark = folder->second.find(id); mark != folder->second.end()) {
    folder->second.erase(mark);
  }
  // An emptied folder entry is erased, so the map holds only folders that still have marks.
  if (folder->second.empty()) failed_.erase(folder);
}

bool UpdateFailures::failed(const std::filesystem::path& game, std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto folder = failed_.find(folder_key(game));
  return folder != failed_.end() && folder->second.contains(id);
}

std::vector<AddonStatus> scan_addon_statuses(const std::optional<std::filesystem::path>& game,
                                             const UpdateFailures& failures) {
  std::vector<AddonStatus> statuses;
  statuses.reserve(ADDON_CATALOG.size());
  for (const CatalogAddon& row : ADDON_CATALOG) {
    AddonStatus status{.id = row.id, .name = row.title, .available = row.offered, .version = {}};
    if (game) {
      wow::AddonInfo info = wow::addon_info(*game, row.folder);
      status.installed = info.installed;
      status.version = std::move(info.version);
      // A stored mark for an add-on that is not installed is kept but reported as false.
      status.update_failed = info.installed && failures.failed(*game, row.id);
    }
    statuses.push_back(std::move(status));
  }
  return statuses;
}

base::Value addon_statuses_to_value(const std::vector<AddonStatus>& statuses) {
  base::List list;
  list.reserve(statuses.size());
  for (const AddonStatus& s : statuses) {
    base::Map m;
    m.append("updateFailed", base::Value(s.update_failed));
    m.append("id", base::Value(std::string(s.id)));
    m.append("name", base::Value(std::string(s.name)));
    m.append("available", base::Value(s.available));
    m.append("installed", base::Value(s.installed));
    m.append("version", s.version ? base::Value(*s.version) : base::Value());
    list.emplace_back(std::move(m));
  }
  return base::Value(std::move(list));
}

}  // namespace quorvane::addons
