/*
 * Installs one add-on package into the game's AddOns folder, either by fetching only the contents
 * whose live copies differ from the package's file list or by fetching the whole zip.
 * install_addon validates the entry and tries install_changed_files when a file list exists and
 * the add-on folder is present. On any failure of that path it logs the reason and falls back to
 * the zip through unpack_and_swap. The small update compares live files with
 * find_changed_files_task, merges and bounds them with plan_changed_downloads, fetches one body
 * per digest and hands them to write_changed_files_task.
 */
#include "addons/install.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "addons/checks.h"
#include "addons/download.h"
#include "addons/extract.h"
#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "net/url.h"
#include "wow/layout.h"

namespace quorvane::addons {
namespace {

namespace fs = std::filesystem;

void diagnostic(const std::string& line) {
  base::write_diagnostic_line("addons: " + line);
}

// symlink_status does not follow links, so a symlink counts as no folder; an error such as a
// missing path also gives false, which sends install_addon straight to the zip.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// The small update: the file list, the files that differ, one fetch per distinct content, then
// the staging job. Answers the number of contents fetched.
std::expected<std::size_t, std::string> install_changed_files(const AddonsClient& client,
                                                              const ManifestEntry& entry,
                                                              const CatalogAddon& row,
                                                              const fs::path& game,
                                                              const JobOptions& options) {
  const FileListRef& ref = *entry.files;
  auto bytes = download_capped(client, ref.url, ref.size, FILE_LIST_CAP);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The list must match the size and digest the manifest gives for it before parse_listing sees
  // any of it.
  if (!bytes_match(*bytes, ref.size, ref.sha256)) {
    return std::unexpected("file list: sha256 mismatch");
  }
  auto listing = parse_listing(*bytes);
  if (!listing) return std::unexpected("file list: " + listing.error());
  if (auto valid = validate_listing(*listing, row.folder); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (!net::url_parts(ref.url)) return std::unexpected("file list: not an absolute address");

  const fs::path addons = wow::addons_dir(game);
  // entry.size is the zip's size: once the changed bytes reach it, the plan is refused and the
  // caller fetches the zip instead.
  auto plan = plan_changed_downloads(find_changed_files_task(*listing, addons), entry.size);
  if (!plan) return std::unexpected(std::move(plan.error()));

  std::map<std::string, std::string> downloaded;
  for (const auto& [digest, size] : *plan) {
    // Changed files lie in a "files" folder beside the file list's folder.
    auto address = net::resolve_url(ref.url, "../files/" + digest);
    // For a list at /addons/lists/zelvik-1.2.json, as in the tests, this resolves to
    // /addons/files/{digest}.
    if (!address) return std::unexpected("file list: cannot resolve ../files/" + digest);
    auto content = download_capped(client, *address, size, PACKAGE_CAP);
    if (!content) return std::unexpected(std::move(content.error()));
    if (!bytes_match(*content, size, digest)) return std::unexpected(digest + ": sha256 mismatch");
    downloaded.emplace(digest, std::move(*content));
  }
  // Disk writes in this function happen only here, after every planned content has arrived and
  // matched its digest.
  if (auto written = write_changed_files_task(game, row, entry, *listing, downloaded, options);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  // Counts distinct contents, not files: two listed files with one content count once, and an
  // unchanged folder gives 0.
  return plan->size();
}

}  // namespace

std::vector<ChangedFile> find_changed_files_task(const Listing& listing, const fs::path& addons) {
  std::vector<ChangedFile> changed;
  for (const ListedFile& file : listing.files) {
    auto content = read_live_file(addons, file);
    if (!content || !bytes_match(*content, file.size, file.sha256)) {
      changed.push_back({file.sha256, file.size});
    }
  }
  return changed;
}

std::expected<std::map<std::string, std::uint64_t>, std::string> plan_changed_downloads(
    const std::vector<ChangedFile>& changed, std::uint64_t zip_size) {
  std::map<std::string, std::uint64_t> plan;
  // emplace keeps the first entry per digest, so repeated contents collapse to one fetch.
  for (const ChangedFile& file : changed) plan.emplace(file.sha256, file.size);
  std::uint64_t total = 0;
  // Saturating sum: a size that would pass the uint64 top pins the total at the maximum, so
  // UINT64_MAX followed by 5 stays UINT64_MAX instead of wrapping to something small.
  for (const auto& [digest, size] : plan) {
    total = size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + size;
  }
  // Equality is refused too: 7 changed bytes against a 7-byte zip fail. The bound is the smaller
  // of the zip size and PACKAGE_CAP.
  if (total >= std::min<std::uint64_t>(zip_size, PACKAGE_CAP)) {
    return std::unexpected(std::to_string(total) + " bytes changed: the zip is smaller");
  }
  return plan;
}

std::expected<void, std::string> install_addon(const AddonsClient& client,
                                               const ManifestEntry& entry, const CatalogAddon& row,
                                               const fs::path& game, const JobOptions& options) {
  const auto allowed = [&client](std::string_view url) { return client.allows(url); };
  if (auto valid = validate_entry(row, entry, allowed); !valid) return valid;
  const std::string id(row.id);

  // Both a file list and an existing folder are needed; a missing add-on goes to the zip without
  // requesting the list.
  if (entry.files && is_folder(wow::addons_dir(game) / row.folder)) {
    auto fetched = install_changed_files(client, entry, row, game, options);
    if (fetched) {
      diagnostic(id + " " + base::escape_controls(entry.version) + ": " + std::to_string(*fetched) +
                 " changed files downloaded");
      return {};
    }
    // Any failure of the small update is only logged here; from this point, only the zip path's
    // errors reach the caller.
    diagnostic(id + ": changed files only: " + fetched.error() + "; downloading the zip");
  }

  auto zip = download_capped(client, entry.url, entry.size, PACKAGE_CAP);
  if (!zip) return std::unexpected(id + ": " + zip.error());
  return unpack_and_swap(game, row, entry, *zip, allowed, options);
}

}  // namespace quorvane::addons
