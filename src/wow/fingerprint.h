#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::wow {

// The maker's add-on folders whose `.toc` files the fingerprint watches, in the order hashed.
inline constexpr std::array<std::string_view, 4> WATCHED_ADDON_FOLDERS = {
    "WowQuorvane", "Zelvik", "QuorvaneSearch", "Tallowmark"};

// A cheap summary of a game folder's saved data and the maker's add-on files, built from folder
// listings and file metadata only. The hashes are compared only with earlier ones of the same
// process; 0 stands for "no folder".
struct WowDataFingerprint {
  bool found = false;             // metadata of at least one watched SavedVariables file was read
  std::uint64_t newest_save = 0;  // latest modification, Unix seconds; meaningful when found
  std::uint64_t saved_hash = 0;
  std::uint64_t toc_hash = 0;
  friend bool operator==(const WowDataFingerprint&, const WowDataFingerprint&) = default;
};

// Blocking; never fails: unreadable files are left out.
WowDataFingerprint wow_data_fingerprint(const std::filesystem::path& game);

// The `.toc` entries of one add-on folder: valid UTF-8 names that begin with the folder name and
// end with ".toc", in path order. Entries are not checked for being files.
std::vector<std::filesystem::path> addon_toc_files(const std::filesystem::path& game,
                                                   std::string_view folder_name);

// What the watcher remembers of its previous pass.
struct WatchMemory {
  std::optional<std::string> folder;
  WowDataFingerprint fingerprint;
};

// What one pass announces. A saved-data change wakes the collector and the upload cycle; an add-on
// change wakes the upload cycle.
struct WatchOutcome {
  bool wow_data_changed = false;    // emit "wow-data-changed"
  bool saved_data_changed = false;  // set dataChanged, wake the collector, then the uploads
  bool refresh_due = false;         // set refreshDue (only with saved_data_changed)
  bool addons_changed = false;      // emit "addons-changed", set addonsChanged, wake the uploads
  friend bool operator==(const WatchOutcome&, const WatchOutcome&) = default;
};

// The Battle.net refresh is due when the last one started this long ago or more, or never.
inline constexpr std::uint64_t REFRESH_AFTER_SECS = 1800;

// One watcher pass over this pass's folder and fingerprint (both hashes 0 and not found without a
// folder). The first pass only remembers. `memory` becomes this pass.
WatchOutcome watch_step(std::optional<WatchMemory>& memory,
                        const std::optional<std::string>& folder,
                        const WowDataFingerprint& fingerprint, std::uint64_t now_unix_secs,
                        std::uint64_t last_refresh_at);

}  // namespace quorvane::wow
