/*
 * Reads, writes and guards the app's settings record. settings_from_json checks the type of each
 * known key and fills a Settings, and settings_to_value writes every field back in a fixed key
 * order. load_settings and save_settings connect these to the file; loading falls back to the
 * defaults on any read problem. Partial updates go through parse_settings_patch and then
 * apply_patch_rules. SettingsStore holds the live record under a mutex, and it saves each edited
 * copy before replacing the record and calling the announce callback.
 */
#include "app/settings.h"

#include <cstdio>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/path_text.h"

namespace quorvane::app {

namespace {

using base::Value;

// The most bytes read_file may read from the settings file; 1 << 20 is 1 MiB.
constexpr std::size_t MAX_SETTINGS_BYTES = 1 << 20;

// Builds the error text: wrong_type("hotkey", "a string") gives "invalid type for `hotkey`,
// expected a string".
std::unexpected<std::string> wrong_type(std::string_view key, std::string_view expected) {
  return std::unexpected("invalid type for `" + std::string(key) + "`, expected " +
                         std::string(expected));
}

// An absent text becomes JSON null, so the key is always written.
Value optional_text(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value();
}

}  // namespace

Settings default_settings() {
  return Settings{};
}

std::expected<Settings, std::string> settings_from_json(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  // A valid JSON text whose top level is not an object, such as [], fails.
  if (!parsed->is_map()) return std::unexpected("settings must be a JSON object");

  // Keys missing from an existing file take the values older versions implied.
  Settings s;
  // These values differ from default_settings(). An older file gets only "zelvik" as its addon,
  // and the sharing question counts as unknown rather than unseen.
  s.addons = {"zelvik"};
  s.sightings_choice_seen = std::nullopt;

  // Keys not named below fall through every branch and are ignored. The first value of a wrong
  // type ends the read with its error.
  for (const auto& [key, v] : parsed->as_map()) {
    if (key == "hotkey") {
      if (!v.is_string()) return wrong_type(key, "a string");
      s.hotkey = v.as_string();
    } else if (key == "wowPath" || key == "selectedCharacter" || key == "aiProvider" ||
               key == "aiMode") {
      // The four text keys share one check: a string sets the field, null leaves it as none, and
      // anything else fails.
      std::optional<std::string> text_value;
      if (v.is_string()) {
        text_value = v.as_string();
      } else if (!v.is_null()) {
        return wrong_type(key, "a string or null");
      }
      if (key == "wowPath") s.wow_path = text_value;
      if (key == "selectedCharacter") s.selected_character = text_value;
      if (key == "aiProvider") s.ai_provider = text_value;
      if (key == "aiMode") s.ai_mode = text_value;
    } else if (key == "onboarded" || key == "planNoticeSeen" || key == "shareSightings") {
      if (!v.is_bool()) return wrong_type(key, "a boolean");
      if (key == "onboarded") s.onboarded = v.as_bool();
      if (key == "planNoticeSeen") s.plan_notice_seen = v.as_bool();
      if (key == "shareSightings") s.share_sightings = v.as_bool();
    } else if (key == "models") {
      if (!v.is_map()) return wrong_type(key, "a map of strings");
      // A models or addons key in the file replaces the whole starting value rather than adding to
      // it. For example, an empty addons list gives no addons at all.
      s.models.clear();
      for (const auto& [provider, model] : v.as_map()) {
        if (!model.is_string()) return wrong_type(key, "a map of strings");
        s.models[std::string(provider)] = model.as_string();
      }
    } else if (key == "addons") {
      if (!v.is_list()) return wrong_type(key, "a list of strings");
      s.addons.clear();
      for (const auto& id : v.as_list()) {
        if (!id.is_string()) return wrong_type(key, "a list of strings");
        s.addons.emplace_back(id.as_string());
      }
    } else if (key == "sightingsChoiceSeen") {
      // The sharing choice is three-way: true, false, or null for unknown.
      if (v.is_bool()) {
        s.sightings_choice_seen = v.as_bool();
      } else if (v.is_null()) {
        s.sightings_choice_seen = std::nullopt;
      } else {
        return wrong_type(key, "a boolean or null");
      }
    }
  }
  return s;
}

Value settings_to_value(const Settings& s) {
  base::Map models;
  // Models are written in the map's iteration order; the tests show keys coming out sorted.
  for (const auto& [provider, model] : s.models) models.append(provider, Value(model));
  base::List addons;
  addons.reserve(s.addons.size());
  for (const auto& id : s.addons) addons.emplace_back(id);

  // This is the key order of both the file and the events. ai_mode is never written, so a saved
  // file drops the legacy key.
  base::Map m;
  m.append("hotkey", Value(s.hotkey));
  m.append("wowPath", optional_text(s.wow_path));
  m.append("onboarded", Value(s.onboarded));
  m.append("selectedCharacter", optional_text(s.selected_character));
  m.append("aiProvider", optional_text(s.ai_provider));
  m.append("models", Value(std::move(models)));
  m.append("planNoticeSeen", Value(s.plan_notice_seen));
  m.append("addons", Value(std::move(addons)));
  m.append("shareSightings", Value(s.share_sightings));
  m.append("sightingsChoiceSeen",
           s.sightings_choice_seen ? Value(*s.sightings_choice_seen) : Value());
  return Value(std::move(m));
}

std::string settings_to_json(const Settings& s) {
  return base::to_json(settings_to_value(s));
}

std::string settings_to_file_text(const Settings& s) {
  return base::to_json_pretty(settings_to_value(s));
}

Settings load_settings(const std::optional<std::filesystem::path>& path) {
  if (!path) return default_settings();
  // FinalLink::Refuse keeps a link that stands in the file's place from being followed; the tests
  // expect the defaults then. Every failure returns the defaults and leaves the file as it was.
  auto text = base::read_file(*path, MAX_SETTINGS_BYTES, base::FinalLink::Refuse);
  if (!text) return default_settings();
  auto parsed = settings_from_json(*text);
  if (!parsed) return default_settings();
  return std::move(*parsed);
}

std::expected<void, std::string> save_settings(const std::optional<std::filesystem::path>& path,
                                               const Settings& s) {
  // Without a path, every save fails with the user-facing message. Only a failed write also prints
  // its own error.
  if (!path) return std::unexpected(std::string(SETTINGS_SAVE_FAILED));
  auto written = base::write_file_atomic(*path, settings_to_file_text(s));
  if (!written) {
    std::fprintf(stderr, "settings: %s\n", written.error().c_str());
    return std::unexpected(std::string(SETTINGS_SAVE_FAILED));
  }
  return {};
}

void migrate_ai_mode(Settings& s, const std::optional<std::filesystem::path>& path,
                     bool chatgpt_connected, bool openai_key_stored) {
  // The legacy field is moved out and reset, so the record never keeps it, whether or not a
  // provider results.
  std::optional<std::string> mode = std::move(s.ai_mode);
  s.ai_mode.reset();
  // Settings without the legacy key are left alone; nothing is written.
  if (!mode.has_value()) return;
  // A provider that is already chosen wins. Otherwise a known mode becomes a provider only when
  // its connection or key is present; any other mode leaves the provider unset.
  if (!s.ai_provider) {
    if (*mode == "chatgpt" && chatgpt_connected) s.ai_provider = "chatgpt";
    if (*mode == "apikey" && openai_key_stored) s.ai_provider = "openai";
  }
  // Saved even when nothing changed, so the file loses its legacy key; a failure has already been
  // reported by save_settings and the next start tries again.
  (void)save_settings(path, s);
}

std::expected<SettingsPatch, std::string> parse_settings_patch(const Value& v) {
  if (!v.is_map()) return std::unexpected("invalid type: expected a settings patch object");
  SettingsPatch patch;
  std::set<std::string_view> seen;
  for (const auto& [key, value] : v.as_map()) {
    const bool text_field = key == "wowPath" || key == "selectedCharacter";
    const bool bool_field =
        key == "onboarded" || key == "planNoticeSeen" || key == "shareSightings";
    // Only the five patchable keys are examined. Any other key, even a duplicated one, is skipped
    // before the duplicate check.
    if (!text_field && !bool_field) continue;
    // A repeated patchable key fails the whole patch, even when both values agree.
    if (!seen.insert(key).second) return std::unexpected("duplicate field `" + key + "`");
    if (text_field) {
      // An absent key leaves the outer optional empty. A null key sets it to an empty inner
      // optional, which clears the field when applied.
      std::optional<std::string> text_value;
      if (value.is_string()) {
        text_value = value.as_string();
      } else if (!value.is_null()) {
        return wrong_type(key, "a string or null");
      }
      (key == "wowPath" ? patch.wow_path : patch.selected_character) = std::move(text_value);
    } else {
      if (value.is_null()) continue;  // null means "unchanged" for the flags
      if (!value.is_bool()) return wrong_type(key, "a boolean");
      if (key == "onboarded") patch.onboarded = value.as_bool();
      if (key == "planNoticeSeen") patch.plan_notice_seen = value.as_bool();
      if (key == "shareSightings") patch.share_sightings = value.as_bool();
    }
  }
  return patch;
}

void apply_patch_rules(Settings& s, const SettingsPatch& patch) {
  if (patch.wow_path) s.wow_path = *patch.wow_path;
  if (patch.onboarded) {
    // A file from before the sharing question: the answer counts as given when onboarding was.
    if (!s.sightings_choice_seen.has_value()) s.sightings_choice_seen = s.onboarded;
    // The fallback above reads the flag before this line replaces it. For example, onboarding an
    // old file that was not onboarded leaves the choice false.
    s.onboarded = *patch.onboarded;
  }
  if (patch.selected_character) s.selected_character = *patch.selected_character;
  if (patch.plan_notice_seen) s.plan_notice_seen = *patch.plan_notice_seen;
  // This runs after the onboarding rule, so a sharing answer in the same patch marks the question
  // seen whatever that rule set.
  if (patch.share_sightings) {
    s.share_sightings = *patch.share_sightings;
    s.sightings_choice_seen = true;
  }
}

SettingsStore::SettingsStore(Settings initial, std::optional<std::filesystem::path> path)
    : settings_(std::move(initial)), path_(std::move(path)) {}

void SettingsStore::set_announce(Announce announce) {
  std::lock_guard lock(mutex_);
  announce_ = std::move(announce);
}

Settings SettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::optional<std::string> SettingsStore::game_folder() const {
  std::lock_guard lock(mutex_);
  // The store keeps the folder text as given; text that names no path (it holds a NUL byte) is
  // no usable folder, so every reader sees none rather than a shorter path.
  if (settings_.wow_path && !base::path_from_text(*settings_.wow_path)) return std::nullopt;
  return settings_.wow_path;
}

std::expected<Settings, std::string> SettingsStore::change(
    const std::function<void(Settings&)>& edit) {
  std::lock_guard lock(mutex_);
  // The edit works on a copy, so a failed save leaves settings_ unchanged and announces nothing.
  // The announce callback runs with the non-recursive mutex held, so it must not call back into
  // this store.
  Settings copy = clone_settings(settings_);
  edit(copy);
  if (auto saved = save_settings(path_, copy); !saved) return std::unexpected(saved.error());
  settings_ = copy;
  if (announce_) announce_(settings_);
  // The copy returned equals the record just stored.
  return copy;
}

}  // namespace quorvane::app
