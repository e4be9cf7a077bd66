#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "addons/catalog.h"
#include "addons/checks.h"
#include "addons/file_list.h"
#include "addons/manifest.h"
#include "addons/swap.h"

// The two blocking jobs that build an add-on's next version in its staging folder and swap it in
// (swap.h): from a zip archive (extract.h) and from a file list's changed and unchanged files
// (here). Each starts with a recovery, so it never finds an earlier job's files, and ends with
// one, which removes the staging folder whatever happened; after a failure the live folder is as
// it was. Run them on the blocking pool, one at a time (the install lock).
namespace quorvane::addons {

// `<addons>/.quorvane-install-<id>`.
std::filesystem::path staging_folder(const std::filesystem::path& addons, std::string_view id);

// The limits a job enforces and the rename its swap makes (its recoveries always use the
// system's). Tests lower the limits, so that no gigabyte has to be written to see them work, and
// make a rename of the swap fail.
struct JobOptions {
  std::uint64_t max_entries = MAX_PACKAGE_FILES;
  std::uint64_t max_unpacked_bytes = MAX_UNPACKED_BYTES;
  RenameAt rename = ::renameat;
};

// The live add-on's copy of a listed file under `addons`. Only a regular file is read (a link the
// player made to one is followed), and never past one byte more than the listed size: a longer
// file fails as "{path}: not the listed file".
std::expected<std::string, std::string> read_live_file(const std::filesystem::path& addons,
                                                       const ListedFile& file);

// Builds `new/<folder>` from `listing` (already passed `validate_listing`): each file's content is
// the bytes downloaded for its digest, or else the live add-on's file at its path, read only when
// it is a regular file and never beyond its listed size plus one byte. Every content must match
// its listed size and digest ("{path}: not the listed file"). Then the .toc check and the swap.
// The new folder holds exactly the listed files.
std::expected<void, std::string> write_changed_files_task(
    const std::filesystem::path& game, const CatalogAddon& row, const ManifestEntry& entry,
    const Listing& listing, const std::map<std::string, std::string>& downloaded,
    const JobOptions& options = {});

}  // namespace quorvane::addons
