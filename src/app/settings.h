#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "state/settings.h"

namespace quorvane::app {

inline constexpr std::string_view SETTINGS_SAVE_FAILED = "Couldn't save your settings.";
using state::CHOOSE_GAME_FOLDER;
using state::Settings;

Settings default_settings();
inline Settings clone_settings(const Settings& s) {
  return s;
}

// Strict reading of "settings.json": unknown keys ignored; a duplicate key, a value of the wrong
// type or text after the object fails. Missing keys take the values an older file implies.
std::expected<Settings, std::string> settings_from_json(std::string_view text);
base::Value settings_to_value(const Settings& s);
std::string settings_to_json(const Settings& s);       // compact: events and replies
std::string settings_to_file_text(const Settings& s);  // pretty: the file

// Missing path, unreadable or invalid file: the defaults, silently.
Settings load_settings(const std::optional<std::filesystem::path>& path);
// "settings: <error>" on standard error and "Couldn't save your settings." on failure.
std::expected<void, std::string> save_settings(const std::optional<std::filesystem::path>& path,
                                               const Settings& s);

// Turns a legacy `aiMode` into `aiProvider` and saves once when it was present.
void migrate_ai_mode(Settings& s, const std::optional<std::filesystem::path>& path,
                     bool chatgpt_connected, bool openai_key_stored);

// The partial record of `update_settings`. Text fields are three-way (absent, null, text);
// boolean fields are two-way (absent or null, value).
struct SettingsPatch {
  std::optional<std::optional<std::string>> wow_path;
  std::optional<bool> onboarded;
  std::optional<std::optional<std::string>> selected_character;
  std::optional<bool> plan_notice_seen;
  std::optional<bool> share_sightings;
};

std::expected<SettingsPatch, std::string> parse_settings_patch(const base::Value& v);
void apply_patch_rules(Settings& s, const SettingsPatch& patch);

// The one record per process behind the settings lock. Every change is: lock, copy, change the
// copy, save it, and only when the save worked replace the record and announce it (still under
// the lock, so announcements keep the order of the changes).
class SettingsStore final : public state::SettingsReader {
 public:
  using Announce = std::function<void(const Settings&)>;
  SettingsStore(Settings initial, std::optional<std::filesystem::path> path);

  void set_announce(Announce announce);
  Settings snapshot() const override;
  // The chosen game folder; none when it is unset or its text names no path (base::path_from_text).
  std::optional<std::string> game_folder() const override;
  std::expected<Settings, std::string> change(const std::function<void(Settings&)>& edit);

 private:
  mutable std::mutex mutex_;
  Settings settings_;
  std::optional<std::filesystem::path> path_;
  Announce announce_;
};

}  // namespace quorvane::app
