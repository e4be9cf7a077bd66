#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "addons/catalog.h"
#include "addons/checks.h"
#include "addons/manifest.h"
#include "addons/staging.h"

namespace quorvane::addons {

// The zip job: checks `bytes` against the entry (the entry's checks again, its size, its digest),
// makes `Interface/AddOns` inside the game folder where missing (a game folder that is gone is
// never made again: that fails as "{AddOns}: …"), recovers, then reads the archive held in memory
// twice. The first pass refuses it, before anything is written, for more entries than allowed, a
// name that is no safe path (a stored NUL byte included), a name outside the add-on's folder, a
// file in the folder's place, a link, or declared sizes above the limit. The second pass streams
// each entry through one fixed buffer into `new/` at the path its checked parts spell: folders and
// regular files only, never the archive's modes or links, and no more bytes than the limit. A later
// entry of one name replaces an earlier one; a file and a folder of one name fail as "unpack: …".
// Then the .toc check, the swap and the final recovery. Texts as the package checks give them
// ("zip: …", "unpack: …").
std::expected<void, std::string> unpack_and_swap(const std::filesystem::path& game,
                                                 const CatalogAddon& row,
                                                 const ManifestEntry& entry, std::string_view bytes,
                                                 const DownloadUrlRule& allowed_url,
                                                 const JobOptions& options = {});

}  // namespace quorvane::addons
