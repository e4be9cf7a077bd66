/*
 * Settings helpers: the game folder or the prompt to choose one, and whether sightings are shared.
 */
#include "state/settings.h"

namespace quorvane::state {

std::expected<std::string, std::string> SettingsReader::require_game_folder() const {
  auto folder = game_folder();
  if (!folder) return std::unexpected(std::string(CHOOSE_GAME_FOLDER));
  return *folder;
}

bool sightings_shared(const Settings& settings) {
  if (!settings.share_sightings) return false;
  // A null choice falls back to onboarded; a stored choice decides by itself, and sharing off
  // always wins.
  return settings.sightings_choice_seen ? *settings.sightings_choice_seen : settings.onboarded;
}

}  // namespace quorvane::state
