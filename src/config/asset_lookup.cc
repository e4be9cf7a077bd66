/*
 * Serves the embedded page files by an exact-path binary search over the sorted generated table,
 * then Brotli-decodes into a buffer of the recorded size. For a path in the table, its stored
 * content type wins over the extension rule.
 */
#include <brotli/decode.h>

#include <algorithm>

#include "config/config.h"
#include "config/content_types.h"
#include "config/page_assets.h"

namespace quorvane::config {

const PageAsset* find_asset(std::span<const PageAsset> table, std::string_view path) {
  // lower_bound needs the table sorted by path, and a miss points at the next larger path or the
  // end, hence the equality check.
  const auto it = std::ranges::lower_bound(table, path, {}, &PageAsset::path);
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress_asset(const PageAsset& asset) {
  std::string bytes(asset.size, '\0');
  std::size_t decoded_size = bytes.size();
  const auto result = BrotliDecoderDecompress(
      asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()),
      &decoded_size, reinterpret_cast<std::uint8_t*>(bytes.data()));
  // Output larger than size cannot fit the buffer, so decoding fails, and smaller output shows as
  // a size mismatch.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) return std::nullopt;
  return bytes;
}

std::optional<std::string> lookup_asset(std::string_view path) {
  const PageAsset* asset = find_asset(page_assets(), path);
  if (asset == nullptr) return std::nullopt;
  return decompress_asset(*asset);
}

std::string_view content_type_for(std::string_view path) {
  if (const PageAsset* asset = find_asset(page_assets(), path)) return asset->content_type;
  return content_type_for_extension(path);
}

std::vector<std::string_view> asset_paths() {
  std::vector<std::string_view> paths;
  for (const PageAsset& asset : page_assets()) paths.push_back(asset.path);
  return paths;
}

}  // namespace quorvane::config
