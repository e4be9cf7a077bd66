#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The table the asset generator writes at build time (page_assets.cc in the build folder).
namespace quorvane::config {

struct PageAsset {
  std::string_view path;          // "/index.html", "/assets/main-….js"
  std::string_view content_type;  // from the extension
  std::string_view brotli;        // the compressed bytes
  std::size_t size = 0;           // the size once decompressed
};

// Sorted by path in byte order, no duplicates.
std::span<const PageAsset> page_assets();
// "'sha256-<base64>'" of every script file, in path order.
std::span<const std::string_view> page_script_hashes();

// The entry of exactly `path` in a sorted table, or none.
const PageAsset* find_asset(std::span<const PageAsset> table, std::string_view path);
// The decompressed bytes, or none when the stored data does not decode to `size` bytes.
std::optional<std::string> decompress_asset(const PageAsset& asset);

}  // namespace quorvane::config
