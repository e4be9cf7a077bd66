#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "addons/catalog.h"
#include "addons/download_client.h"
#include "addons/file_list.h"
#include "addons/manifest.h"
#include "addons/staging.h"

// Bringing one add-on to the version its manifest entry names, whether it is missing, older or
// damaged. A small update is preferred: when the package publishes a file list and the add-on is
// there, only the files whose local copies differ are fetched, provided that is less than the
// whole package. Otherwise, and whenever the small update fails, the zip archive is fetched. Every
// fetched byte passes its length and digest test before use, and the folder is only ever replaced
// through the staging jobs.
namespace quorvane::addons {

// A listed file whose local copy must be fetched.
struct ChangedFile {
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const ChangedFile&, const ChangedFile&) = default;
};

// The listed files under `addons` that are missing, unreadable or not their listed content, in
// the listing's order. Reads each live file whole, one at a time, never past its listed size.
std::vector<ChangedFile> find_changed_files_task(const Listing& listing,
                                                 const std::filesystem::path& addons);

// Digest -> size, one per distinct content, when their total is below both the zip's size and the
// largest changed file allowed; otherwise "{total} bytes changed: the zip is smaller".
std::expected<std::map<std::string, std::uint64_t>, std::string> plan_changed_downloads(
    const std::vector<ChangedFile>& changed, std::uint64_t zip_size);

// Installs `entry` of `row` into `game`. Blocking (downloads and disk work): run it on the blocking
// pool while holding the install lock. The error is for the diagnostic output, never the player.
std::expected<void, std::string> install_addon(const AddonsClient& client,
                                               const ManifestEntry& entry, const CatalogAddon& row,
                                               const std::filesystem::path& game,
                                               const JobOptions& options = {});

}  // namespace quorvane::addons
