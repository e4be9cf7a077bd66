/*
 * Implements the package checks. validate_entry tests a manifest entry field by field in a fixed
 * order and returns the first failure's text. validate_listing runs every listed path through
 * split_safe_path, requires it under the add-on folder, and rejects repeats by the rejoined parts
 * rather than the raw text. It then totals the sizes with saturation. listed_path joins parts the
 * same way but checks nothing, so it relies on validate_listing having run. check_toc_version
 * reads the unpacked .toc through wow::toc_info. Outside text in error messages goes through
 * quoted_text or escape_controls.
 */
#include "addons/checks.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "addons/versions.h"
#include "base/escape_controls.h"
#include "base/json.h"
#include "base/text.h"
#include "wow/layout.h"

namespace quorvane::addons {
namespace {

// upper_allowed separates the two callers: manifest digests may use A-F, file-list digests may
// not.
bool is_hex_digit(char c, bool upper_allowed) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (upper_allowed && c >= 'A' && c <= 'F');
}

// Needs exactly 64 characters with no trimming, so a leading space fails the check.
bool is_hex_digest(std::string_view text, bool upper_allowed) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!is_hex_digit(c, upper_allowed)) return false;
  }
  return true;
}

// Clamps at the maximum instead of wrapping. For example, max + 5 stays max, so an overflowing
// list of sizes can never total less than the limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return b > max - a ? max : a + b;
}

// Renders {"Zelvik", "Other"} as ["Zelvik", "Other"] for error texts.
std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted_text(texts[i]);
  }
  return out + "]";
}

// Rejoined parts serve as the duplicate key. "sub//a" and "sub/./a" both become "sub/a" and
// collide.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out;
  base::append_json_string(out, text);
  return out;
}

std::expected<void, std::string> validate_entry(const CatalogAddon& row, const ManifestEntry& entry,
                                                const DownloadUrlRule& allowed_url) {
  // The checks run in order and the first failure returns, so an entry with several faults names
  // only the earliest.
  const std::string id(row.id);
  if (entry.id != row.id)
    return std::unexpected(id + ": entry is for " + base::escape_controls(entry.id));
  if (!allowed_url(entry.url)) {
    return std::unexpected(id +
                           ": download address not allowed: " + base::escape_controls(entry.url));
  }
  // Both bounds are inclusive: 1 and 209715200 pass, while 0 and 209715201 fail.
  if (entry.size < 1 || entry.size > MAX_PACKAGE_BYTES) {
    return std::unexpected(id + ": size " + std::to_string(entry.size) + " out of range");
  }
  if (!is_hex_digest(entry.sha256, true)) return std::unexpected(id + ": bad sha256");
  // The version must contain more than white space, and parse_version must give a non-empty result
  // for it.
  if (base::trim_unicode_whitespace(entry.version).empty() ||
      parse_version(entry.version).empty()) {
    return std::unexpected(id + ": bad version " + quoted_text(entry.version));
  }
  // Requires exactly one folder equal byte for byte to the catalog's, so a folder differing only
  // in case fails.
  if (entry.folders.size() != 1 || entry.folders.front() != row.folder) {
    return std::unexpected(id + ": folders must be [" + std::string(row.folder) + "], not " +
                           quoted_list(entry.folders));
  }
  return {};
}

std::expected<void, std::string> validate_listing(const Listing& listing, std::string_view folder) {
  const std::size_t count = listing.files.size();
  // Rejects an empty list as well as one over 20000 files.
  if (count < 1 || count > MAX_PACKAGE_FILES) {
    return std::unexpected("file list: " + std::to_string(count) + " files");
  }
  std::unordered_set<std::string> seen;
  seen.reserve(count);
  std::uint64_t total = 0;
  for (const ListedFile& file : listing.files) {
    const auto parts = split_safe_path(file.path);
    if (!parts) return std::unexpected("file list: unsafe path " + quoted_text(file.path));
    // Requires at least the folder plus one name. "Zelvik/" splits to the single part "Zelvik" and
    // counts as outside.
    if (parts->size() < 2 || parts->front() != folder) {
      return std::unexpected("file list: " + quoted_text(file.path) + " is outside " +
                             std::string(folder));
    }
    // A bad digest and a repeated path give the same error text.
    if (!is_hex_digest(file.sha256, false) || !seen.insert(joined(*parts)).second) {
      return std::unexpected("file list: bad or repeated entry " + quoted_text(file.path));
    }
    // The total is judged only after the loop, so a bad path anywhere in the list is reported
    // before an oversized total.
    total = saturating_add(total, file.size);
  }
  if (total > MAX_UNPACKED_BYTES) {
    return std::unexpected("file list: " + std::to_string(total) + " bytes");
  }
  return {};
}

std::optional<std::vector<std::string>> split_safe_path(std::string_view text) {
  // The set is built with an explicit length of 3 so that the NUL byte is part of it. A plain
  // literal would end before the NUL.
  if (text.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos ||
      text.starts_with('/')) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The condition uses <= so the text after the last slash, even an empty one, is read as a final
  // part. Setting start to slash + 1 past the end then stops the loop. For example, "./Zelvik/"
  // yields ".", "Zelvik" and "", which leaves {"Zelvik"}.
  while (start <= text.size()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    // Only a part that is exactly ".." is refused. "..." and "..a" stay as plain names.
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  // Catches texts such as "", "./" and "//", where every part was skipped.
  if (parts.empty()) return std::nullopt;
  return parts;
}

std::filesystem::path listed_path(const std::filesystem::path& base, std::string_view path) {
  std::filesystem::path out = base;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    // Uses the same split and skip rules as split_safe_path, so for an accepted path the result is
    // base joined with exactly the parts that validate_listing checked.
    if (!part.empty() && part != ".") out /= part;
  }
  return out;
}

std::expected<void, std::string> check_toc_version(const CatalogAddon& row,
                                                   const ManifestEntry& entry,
                                                   const std::filesystem::path& unpacked_root) {
  const std::string id(row.id);
  const wow::AddonInfo info = wow::toc_info(unpacked_root / row.folder, row.folder);
  // Fails when toc_info reports the add-on as not installed under the folder.
  if (!info.installed) {
    return std::unexpected(id + ": the download has no " + std::string(row.folder) + "*.toc");
  }
  // Two versions are equal when neither is newer than the other. This comparison, unlike a text
  // comparison, lets "v1.2.0" in the .toc match the manifest's "1.2".
  if (info.version && !is_newer_version(*info.version, entry.version) &&
      !is_newer_version(entry.version, *info.version)) {
    return {};
  }
  // A missing version line gets its own wording in the error text.
  const std::string found = info.version ? quoted_text(*info.version) : "(no version line)";
  return std::unexpected(id + ": the download's .toc says version " + found + ", the manifest " +
                         base::escape_controls(entry.version));
}

}  // namespace quorvane::addons
