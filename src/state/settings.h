#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The player's settings as every subsystem reads them. The store that loads, changes, saves and
// announces them belongs to the application; subsystems are handed a `SettingsReader` and only
// ever see copies.
namespace quorvane::state {

inline constexpr std::string_view CHOOSE_GAME_FOLDER =
    "Choose your World of Warcraft folder in Quorvane first.";

struct Settings {
  std::string hotkey = "CommandOrControl+Shift+Space";
  std::optional<std::string> wow_path;
  bool onboarded = false;
  std::optional<std::string> selected_character;
  std::optional<std::string> ai_provider;
  std::map<std::string, std::string> models;  // written in ascending key byte order
  bool plan_notice_seen = false;
  std::vector<std::string> addons = {"quorvane", "zelvik", "quorvane-search"};
  bool share_sightings = true;
  std::optional<bool> sightings_choice_seen = false;  // null: a file from before the question
  // Legacy assistant mode read from old files; consumed at start and never written.
  std::optional<std::string> ai_mode;

  bool operator==(const Settings&) const = default;
};

// Whether the player shares sightings: the choice when it was asked, and for settings from before
// the question, having finished onboarding with sharing on.
bool sightings_shared(const Settings& settings);

// Read access to the one settings record of the process. Each call copies under the record's
// lock, so a caller never holds it while it works, and sees every change saved before the call.
class SettingsReader {
 public:
  virtual ~SettingsReader() = default;

  virtual Settings snapshot() const = 0;
  virtual std::optional<std::string> game_folder() const = 0;

  // The game folder, or the sentence asking the player to choose one.
  std::expected<std::string, std::string> require_game_folder() const;
};

}  // namespace quorvane::state
