#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/link.h"
#include "ai/providers.h"
#include "base/value.h"

namespace quorvane::ai {

inline constexpr std::string_view KEYS_FILE_NAME = "ai-keys.json";
// Where an unreadable store is kept before it is replaced: "ai-keys.json.bad" beside it.
inline constexpr std::string_view BAD_KEYS_SUFFIX = ".bad";
// The key file of older versions, in the ChatGPT folder.
inline constexpr std::string_view LEGACY_KEY_FILE_NAME = "openai-key.json";

// Provider id → key text, in byte order of the id. Ids other than the five providers' are kept
// and written back unchanged.
using KeyMap = std::vector<std::pair<std::string, std::string>>;

// The store as a whole; a missing, unreadable or malformed file (not one JSON object of texts)
// is an empty map.
KeyMap read_json_map(const std::filesystem::path& keys_path);

// Replaces the store with `keys` (pretty JSON, owner-only, atomically). When the file on disk
// does not read as a store it is first kept aside as "ai-keys.json.bad"; when it cannot be read
// at all, or cannot be kept aside, nothing is written. Failure: "keys: <reason>" on standard
// error and "Couldn't save your key.".
std::expected<void, std::string> write_keys_file(const std::filesystem::path& keys_path,
                                                 const KeyMap& keys);

// Sets `id` to the key trimmed of white space, replacing an older key of that id.
std::expected<void, std::string> store_key(const std::filesystem::path& keys_path,
                                           std::string_view id, std::string_view key);

// The key of `id` trimmed of white space, or none when there is none, it is blank or it holds a
// byte outside visible ASCII (it could not be sent as it is).
std::optional<std::string> stored_key(const std::filesystem::path& keys_path, std::string_view id);

// Removes `id` and writes the store back; writes nothing when `id` is absent. A write failure is
// left at its line on standard error.
void remove_provider_key(const std::filesystem::path& keys_path, std::string_view id);

// "…" and the last four characters (Unicode scalar values) of the trimmed key, the whole of it
// when shorter; none for a key that is blank.
std::optional<std::string> key_hint(std::string_view key);

struct AiStatus {
  std::optional<AiProvider> provider{};
  bool ready = false;
  LinkState chatgpt{};
  KeyMap keys{};  // id → key hint, one per non-blank key, in id order

  friend bool operator==(const AiStatus&, const AiStatus&) = default;
};

// {"provider","ready","chatgpt":{"connected","email","name","sharing"},"keys":{id: hint}}.
base::Value ai_status_to_value(const AiStatus& status);

// Reads the link file and the key store; never fails (unreadable files count as absent). Without
// a provider the status names none and is not ready.
AiStatus build_ai_status(const std::filesystem::path& chatgpt_dir,
                         const std::filesystem::path& keys_path,
                         std::optional<AiProvider> provider);

// Start-up: moves the key of "openai-key.json" into the store unless the store already has an
// "openai" key, then deletes the legacy file once the store is written. A legacy file that does
// not read well, or a store that cannot be written, leaves everything for the next start. A
// "chatgpt" folder that is a symbolic link is left alone.
void migrate_legacy_key(const std::filesystem::path& chatgpt_dir,
                        const std::filesystem::path& keys_path);

// Start-up: deletes the older versions' "profile.json" and "host.json"; failures are ignored. In a
// "chatgpt" folder that is a symbolic link nothing is deleted; an entry that is a link goes as a
// link.
void delete_legacy_files(const std::filesystem::path& chatgpt_dir);

}  // namespace quorvane::ai
