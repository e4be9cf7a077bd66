#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "wow/addon_db.h"
#include "wow/layout.h"

namespace quorvane::sheet {

inline constexpr std::string_view NOT_A_GAME_FOLDER =
    "WoW: Forever isn't in that folder. Choose your World of Warcraft folder.";

// What a folder the player chose holds.
struct FolderInspection {
  std::string path;                   // the resolved game folder, invalid UTF-8 as U+FFFD
  std::vector<std::string> accounts;  // sorted by bytes
  std::uint64_t saved_files = 0;      // "Zelvik.lua" files found, loadable or not
  std::uint64_t characters = 0;       // characters of the loaded databases
  wow::AddonInfo addon;               // of the "Zelvik" add-on folder
};

// Resolves the chosen folder (any of the usual depths) to the game folder and inspects it; the
// only error is NOT_A_GAME_FOLDER. Blocking; loads the databases through the cache, so it may
// write daily snapshots as any load does.
std::expected<FolderInspection, std::string> inspect_wow_folder(wow::AddonDbCache& cache,
                                                                std::string_view chosen);

// The inspection of a folder already resolved to the game folder.
FolderInspection inspect_game_folder(wow::AddonDbCache& cache, const std::filesystem::path& game);

// {"path","accounts","savedFiles","characters","addon"}
base::Value folder_inspection_to_value(const FolderInspection& inspection);

}  // namespace quorvane::sheet
