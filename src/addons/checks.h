#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/catalog.h"
#include "addons/file_list.h"
#include "addons/manifest.h"

// The checks every piece of an add-on package passes before anything of it is written into the
// game's add-on folder: the manifest entry, the file list, each path named in the package and the
// unpacked add-on's version line. Each answers success or one error text, the text of the first
// check that fails; the texts only reach the diagnostic output. All but `check_toc_version`
// (which reads one file) are pure and thread-safe.
namespace quorvane::addons {

// The largest package (zip archive) and the largest changed file an entry may name: 200 MiB.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 209'715'200;
// The most an add-on may unpack to, by a file list's sizes or an archive's: 1 GiB.
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = 1'073'741'824;
// The most files a file list, and the most entries an archive, may hold.
inline constexpr std::uint64_t MAX_PACKAGE_FILES = 20'000;

// The address rule of the download client: whether a package may be fetched from `url`.
using DownloadUrlRule = std::function<bool(std::string_view url)>;

// The entry's id, address (by `allowed_url`), size, digest, version and folders, in this order.
std::expected<void, std::string> validate_entry(const CatalogAddon& row, const ManifestEntry& entry,
                                                const DownloadUrlRule& allowed_url);

// The number of files, then each file's path (safe, inside `folder`), digest (64 lower-case
// hexadecimal digits) and uniqueness, then the sizes' total.
std::expected<void, std::string> validate_listing(const Listing& listing, std::string_view folder);

// The parts of a relative path separated by "/", empty and "." parts skipped; none when the text
// holds a backslash, a NUL byte or a colon, begins with "/", has a ".." part or has no part left.
// Every part that comes back is a plain name: a path built from them stays below its base.
std::optional<std::vector<std::string>> split_safe_path(std::string_view text);

// `base` joined with each part of `path` split at "/", skipping empty and "." parts. Only for
// paths that `validate_listing` accepted.
std::filesystem::path listed_path(const std::filesystem::path& base, std::string_view path);

// Whether the add-on folder under `unpacked_root` has a .toc file of its name whose version line
// equals the entry's version.
std::expected<void, std::string> check_toc_version(const CatalogAddon& row,
                                                   const ManifestEntry& entry,
                                                   const std::filesystem::path& unpacked_root);

// `text` in double quotes with quotes, backslashes and control characters escaped: how the check
// texts name outside text.
std::string quoted_text(std::string_view text);

}  // namespace quorvane::addons
