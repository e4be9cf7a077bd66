/*
 * Inspects a folder the player chose. Its text is turned into a path and resolved to the game
 * folder. From there the code counts the saved-variables files, lists the account folders, loads
 * the characters through the cache and reads the add-on's info. inspect_wow_folder does the
 * resolving and inspect_game_folder the rest. folder_inspection_to_value writes the result with
 * each count clamped to the signed range.
 */
#include "sheet/folder_inspection.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/path_text.h"
#include "base/utf8.h"
#include "sheet/local_characters.h"
#include "wow/discovery.h"

namespace quorvane::sheet {
namespace {

// Value holds signed integers, so a count above the int64 maximum is written as that maximum.
base::Value count_value(std::uint64_t n) {
  return base::Value(static_cast<std::int64_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max())));
}

}  // namespace

FolderInspection inspect_game_folder(wow::AddonDbCache& cache, const std::filesystem::path& game) {
  FolderInspection inspection;
  // Counts each file that is found, including one that does not parse.
  inspection.saved_files = wow::saved_variables_files(game, "Zelvik.lua").size();
  inspection.accounts = wow::account_folders(game);
  // Byte order, so "Alpha" and "Gamma" come before "beta".
  std::sort(inspection.accounts.begin(), inspection.accounts.end());
  // The characters are loaded from the folder's own bytes, not its display text, so a name that
  // is not valid UTF-8 still finds its files.
  inspection.characters = load_characters(cache, game.string()).characters->size();
  // The display text replaces invalid UTF-8 with U+FFFD, so it cannot serve to find files again.
  inspection.path = base::decode_utf8_lossy(game.string());
  inspection.addon = wow::addon_info(game, "Zelvik");
  return inspection;
}

std::expected<FolderInspection, std::string> inspect_wow_folder(wow::AddonDbCache& cache,
                                                                std::string_view chosen) {
  const std::optional<std::filesystem::path> path = base::path_from_text(chosen);
  // Text that gives no path and a path that holds no game get the same message.
  if (!path) return std::unexpected(std::string(NOT_A_GAME_FOLDER));
  const std::optional<std::filesystem::path> game = wow::resolve_game_dir(*path);
  if (!game) return std::unexpected(std::string(NOT_A_GAME_FOLDER));
  return inspect_game_folder(cache, *game);
}

base::Value folder_inspection_to_value(const FolderInspection& inspection) {
  base::List accounts(inspection.accounts.begin(), inspection.accounts.end());
  base::Map m;
  m.append("path", inspection.path);
  m.append("accounts", std::move(accounts));
  m.append("savedFiles", count_value(inspection.saved_files));
  m.append("characters", count_value(inspection.characters));
  m.append("addon", wow::addon_info_to_value(inspection.addon));
  return base::Value(std::move(m));
}

}  // namespace quorvane::sheet
