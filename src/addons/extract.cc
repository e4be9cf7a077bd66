#include "addons/extract.h"

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "addons/entry_name.h"
#include "addons/game_folder.h"
#include "addons/staged_tree.h"
#include "addons/swap.h"
#include "addons/zip_archive.h"
#include "base/crypto.h"
#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/os_error.h"
#include "base/text.h"
#include "wow/layout.h"

namespace quorvane::addons {

using base::os_error;
using base::write_all;
namespace {

namespace fs = std::filesystem;

// Entries are copied through one buffer of this size, whatever their size.
constexpr std::size_t COPY_BUFFER_BYTES = 256 * 1024;
// The file-type bits of a symbolic link in a Unix mode.
constexpr std::uint32_t LINK_TYPE = 0xA000;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return b > max - a ? max : a + b;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// One entry as the first pass found it.
struct Planned {
  std::vector<std::string> parts;
  bool folder = false;
};

std::expected<std::vector<Planned>, std::string> check_entries(const ZipArchive& archive,
                                                               std::string_view folder,
                                                               const JobOptions& options) {
  const std::uint64_t count = archive.entry_count();
  if (count > options.max_entries) {
    return std::unexpected("zip: " + std::to_string(count) + " entries");
  }
  std::vector<Planned> plan;
  plan.reserve(count);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = archive.entry(i);
    if (!entry) return std::unexpected("zip: " + entry.error());
    const std::string name = decode_entry_name(entry->stored_name);
    auto parts = split_safe_path(name);
    if (!parts) return std::unexpected("zip: unsafe path " + quoted_text(name));
    if (parts->front() != folder) {
      return std::unexpected("zip: " + quoted_text(name) + " is outside " + std::string(folder));
    }
    const bool is_folder = name.ends_with('/');
    if (parts->size() == 1 && !is_folder) {
      return std::unexpected("zip: " + quoted_text(name) + " is a file, not the folder");
    }
    if (entry->unix_mode && (*entry->unix_mode & LINK_TYPE) == LINK_TYPE) {
      return std::unexpected("zip: " + quoted_text(name) + " is a link");
    }
    total = saturating_add(total, entry->size);
    plan.push_back({std::move(*parts), is_folder});
  }
  if (total > options.max_unpacked_bytes) {
    return std::unexpected("zip: unpacks to " + std::to_string(total) + " bytes");
  }
  return plan;
}

// Copies one file entry; answers the bytes copied, at most `limit`.
std::expected<std::uint64_t, std::string> unpack_file(const ZipArchive& archive,
                                                      std::uint64_t index, StagedTree& tree,
                                                      const std::vector<std::string>& parts,
                                                      std::uint64_t limit,
                                                      std::vector<char>& buffer) {
  auto reader = archive.open_entry(index);
  if (!reader) return std::unexpected("zip: " + reader.error());
  auto file = tree.create_file(parts);
  if (!file) return std::unexpected("unpack: " + file.error());
  std::uint64_t copied = 0;
  while (copied < limit) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
    auto got = reader->read(std::span<char>(buffer.data(), want));
    if (!got) return std::unexpected("unpack: " + got.error());
    if (*got == 0) break;
    if (auto written = write_all(file->get(), std::string_view(buffer.data(), *got)); !written) {
      return std::unexpected("unpack: " + written.error());
    }
    copied += *got;
  }
  if (const int code = file->close(); code != 0) {
    return std::unexpected("unpack: " + os_error(code));
  }
  return copied;
}

// Steps from opening the archive to the swap; the caller recovers whatever happens here.
std::expected<void, std::string> unpack_into_staging(
    const fs::path& addons, const fs::path& staging, const CatalogAddon& row,
    const ManifestEntry& entry, std::string_view bytes, const JobOptions& options) {
  auto archive = ZipArchive::open(bytes);
  if (!archive) return std::unexpected("zip: " + archive.error());
  auto plan = check_entries(*archive, row.folder, options);
  if (!plan) return std::unexpected(std::move(plan.error()));

  auto tree = StagedTree::create(staging);
  if (!tree) return std::unexpected("unpack: " + tree.error());
  std::vector<char> buffer(COPY_BUFFER_BYTES);
  const std::uint64_t max = options.max_unpacked_bytes;
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; i < plan->size(); ++i) {
    const Planned& planned = (*plan)[i];
    if (planned.folder) {
      if (auto made = tree->make_folder(planned.parts); !made) {
        return std::unexpected("unpack: " + made.error());
      }
      continue;
    }
    // One byte past what is left tells "too much" from "exactly up to the limit".
    const std::uint64_t limit =
        max == std::numeric_limits<std::uint64_t>::max() ? max - written : max + 1 - written;
    auto copied = unpack_file(*archive, i, *tree, planned.parts, limit, buffer);
    if (!copied) return std::unexpected(std::move(copied.error()));
    written += *copied;
    if (written > max) return std::unexpected("zip: unpacks to too much");
  }

  const std::string folder(row.folder);
  if (!tree->has_folder(folder)) return std::unexpected("zip: " + folder + " is missing");
  if (auto checked = check_toc_version(row, entry, staging / "new"); !checked) return checked;
  return swap_addon_folder(addons, staging, row.folder, options.rename);
}

}  // namespace

std::expected<void, std::string> unpack_and_swap(const fs::path& game, const CatalogAddon& row,
                                                 const ManifestEntry& entry, std::string_view bytes,
                                                 const DownloadUrlRule& allowed_url,
                                                 const JobOptions& options) {
  if (auto checked = validate_entry(row, entry, allowed_url); !checked) return checked;
  const std::string id(row.id);
  if (bytes.size() != entry.size) {
    return std::unexpected(id + ": " + std::to_string(bytes.size()) + " bytes, expected " +
                           std::to_string(entry.size));
  }
  if (base::sha256_hex(bytes) != lower_ascii(base::trim_unicode_whitespace(entry.sha256))) {
    return std::unexpected(id + ": sha256 mismatch");
  }
  const fs::path addons = wow::addons_dir(game);
  if (auto made = make_addons_folder(game); !made) {
    return std::unexpected(base::escape_controls(addons.string()) + ": " + made.error());
  }

  const fs::path staging = staging_folder(addons, row.id);
  if (auto recovered = recover_interrupted_swap(addons, staging, row.folder); !recovered) {
    return recovered;
  }
  auto result = unpack_into_staging(addons, staging, row, entry, bytes, options);
  if (auto recovered = recover_interrupted_swap(addons, staging, row.folder); !recovered) {
    base::write_diagnostic_line("addons: " + recovered.error());
  }
  return result;
}

}  // namespace quorvane::addons
