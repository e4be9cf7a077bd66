/*
 * Builds an add-on's next version in its staging folder from a file list, then swaps it in as the
 * live folder. write_changed_files_task runs a recovery, then stage_and_swap, then a second
 * recovery. stage_and_swap takes each listed file's bytes from the downloads, which are keyed by
 * digest. If no download matches, it reads the file from the live folder through read_live_file.
 * It checks the size and digest, writes the file into a StagedTree, and finally runs the .toc
 * check and the folder swap.
 */
#include "addons/staging.h"

#include <limits>
#include <utility>

#include "addons/staged_tree.h"
#include "base/crypto.h"
#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/files.h"
#include "wow/layout.h"

namespace quorvane::addons {
namespace {

namespace fs = std::filesystem;

bool is_listed_content(std::string_view content, const ListedFile& file) {
  // Comparing the size first means no hash is computed when the lengths already differ.
  return content.size() == file.size && base::sha256_hex(content) == file.sha256;
}

std::expected<void, std::string> stage_and_swap(
    const fs::path& addons, const fs::path& staging, const CatalogAddon& row,
    const ManifestEntry& entry, const Listing& listing,
    const std::map<std::string, std::string>& downloaded, const JobOptions& options) {
  auto tree = StagedTree::create(staging);
  if (!tree) return std::unexpected("stage: " + tree.error());
  for (const ListedFile& file : listing.files) {
    // `live` owns bytes read from disk, so the view `content` stays valid until the write below.
    std::string live;
    std::string_view content;
    // Downloads are keyed by digest, so listed files with equal content share one download.
    if (auto found = downloaded.find(file.sha256); found != downloaded.end()) {
      content = found->second;
    } else {
      auto read = read_live_file(addons, file);
      if (!read) return std::unexpected(std::move(read.error()));
      live = std::move(*read);
      content = live;
    }
    if (!is_listed_content(content, file))
      return std::unexpected(base::escape_controls(file.path) + ": not the listed file");
    const auto parts = split_safe_path(file.path);
    if (!parts) return std::unexpected("file list: unsafe path " + quoted_text(file.path));
    if (auto written = tree->write_file(*parts, content); !written) {
      return std::unexpected("stage: " + written.error());
    }
  }
  // The .toc check runs on the whole staged tree, so a wrong version stops the job before anything
  // live is moved.
  if (auto checked = check_toc_version(row, entry, staging / "new"); !checked) return checked;
  return swap_addon_folder(addons, staging, row.folder, options.rename);
}

}  // namespace

std::expected<std::string, std::string> read_live_file(const fs::path& addons,
                                                       const ListedFile& file) {
  // The read limit is one byte past the listed size, so a longer file shows up as TooLarge.
  // Capping at size_t max minus one keeps the +1 from wrapping. For a listed size of 4, the limit
  // is 5 bytes.
  const std::uint64_t size_limit = std::numeric_limits<std::size_t>::max() - 1;
  const auto max_bytes = static_cast<std::size_t>(std::min(file.size, size_limit) + 1);
  auto opened =
      base::open_to_read(listed_path(addons, file.path), max_bytes, base::FinalLink::Follow);
  auto read =
      opened
          ? base::read_to_end(*opened, max_bytes)
          : std::expected<std::string, base::ReadError>(std::unexpected(std::move(opened.error())));
  if (read) return std::move(*read);
  // A file over the limit cannot be the listed one, so it gets the same text as a digest mismatch.
  if (read.error().kind == base::ReadError::Kind::TooLarge) {
    return std::unexpected(base::escape_controls(file.path) + ": not the listed file");
  }
  return std::unexpected(base::escape_controls(file.path) + ": " + read.error().text);
}

fs::path staging_folder(const fs::path& addons, std::string_view id) {
  return addons / (".quorvane-install-" + std::string(id));
}

std::expected<void, std::string> write_changed_files_task(
    const fs::path& game, const CatalogAddon& row, const ManifestEntry& entry,
    const Listing& listing, const std::map<std::string, std::string>& downloaded,
    const JobOptions& options) {
  const fs::path addons = wow::addons_dir(game);
  const fs::path staging = staging_folder(addons, row.id);
  // This recovery clears any staging folder an earlier job left. If a swap was cut short, it puts
  // the previous version back first.
  if (auto recovered = recover_interrupted_swap(addons, staging, row.folder); !recovered) {
    return recovered;
  }
  auto result = stage_and_swap(addons, staging, row, entry, listing, downloaded, options);
  // The second recovery runs whether staging succeeded or failed. Its failure is only logged, so
  // the caller still sees the job's own outcome.
  if (auto recovered = recover_interrupted_swap(addons, staging, row.folder); !recovered) {
    base::write_diagnostic_line("addons: " + recovered.error());
  }
  return result;
}

}  // namespace quorvane::addons
