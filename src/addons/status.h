#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

// What the pages are told of each catalogue add-on, and the marks of failed updates it shows.
namespace quorvane::addons {

// The ids whose latest update attempt failed, per game folder (compared as paths). Only in memory:
// a restart forgets every mark.
class UpdateFailures {
 public:
  void set(const std::filesystem::path& game, std::string_view id, bool failed);
  bool failed(const std::filesystem::path& game, std::string_view id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::set<std::string, std::less<>>> failed_;
};

struct AddonStatus {
  bool update_failed = false;  // installed, and its latest update here failed
  std::string_view id;
  std::string_view name;
  bool available = false;
  bool installed = false;
  std::optional<std::string> version;  // the .toc's "## Version:" line
  friend bool operator==(const AddonStatus&, const AddonStatus&) = default;
};

// One status per catalogue row, in catalogue order. Blocking: it looks at the add-on folders.
std::vector<AddonStatus> scan_addon_statuses(const std::optional<std::filesystem::path>& game,
                                             const UpdateFailures& failures);

// [{"updateFailed":…,"id":…,"name":…,"available":…,"installed":…,"version":…}, …]
base::Value addon_statuses_to_value(const std::vector<AddonStatus>& statuses);

}  // namespace quorvane::addons
