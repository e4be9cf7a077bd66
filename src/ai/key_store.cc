#include "ai/key_store.h"

#include <algorithm>
#include <iostream>
#include <mutex>

#include "ai/credential_text.h"
#include "ai/file_bytes.h"
#include "base/files.h"
#include "base/json.h"
#include "base/open_dir.h"
#include "base/text.h"

namespace quorvane::ai {
namespace {

// Every read-modify-write of the store runs under this lock. The commands that change the store
// run in place on different threads; without it two of them could each read the old store and
// the second write would drop the first one's key.
std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct StoreFile {
  FileBytes file;
  KeyMap keys{};
  bool readable = false;  // the file is missing, or is one JSON object of texts
};

bool id_less(const KeyMap::value_type& a, const std::string_view& id) {
  return a.first < id;
}

std::optional<KeyMap> parse_key_map(std::string_view text) {
  // The store is a plain map, not a record: an id given twice keeps its last key, as a map would.
  auto parsed = base::parse_json(text, base::JsonReadOptions{.duplicate_keys_last_wins = true});
  if (!parsed || !parsed->is_map()) return std::nullopt;
  KeyMap keys;
  keys.reserve(parsed->as_map().size());
  for (const auto& [id, value] : parsed->as_map()) {
    if (!value.is_string()) return std::nullopt;
    keys.emplace_back(id, value.as_string());
  }
  std::sort(keys.begin(), keys.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return keys;
}

StoreFile read_store(const std::filesystem::path& keys_path) {
  StoreFile store{.file = read_file_bytes(keys_path)};
  switch (store.file.state) {
    case FileState::Missing:
      store.readable = true;
      break;
    case FileState::Read:
      if (auto keys = parse_key_map(store.file.bytes)) {
        store.keys = std::move(*keys);
        store.readable = true;
      }
      break;
    case FileState::Failed:
      break;
  }
  return store;
}

KeyMap::iterator find_id(KeyMap& keys, std::string_view id) {
  auto it = std::lower_bound(keys.begin(), keys.end(), id, id_less);
  return it != keys.end() && it->first == id ? it : keys.end();
}

KeyMap::const_iterator find_id(const KeyMap& keys, std::string_view id) {
  auto it = std::lower_bound(keys.begin(), keys.end(), id, id_less);
  return it != keys.end() && it->first == id ? it : keys.end();
}

std::unexpected<std::string> save_failed(std::string_view reason) {
  std::cerr << "keys: " << reason << '\n';
  return std::unexpected(std::string("Couldn't save your key."));
}

// Caller holds the store lock. `before` is what is on disk now: a store that does not read is
// kept aside before it is replaced, so one bad value cannot silently wipe the other keys.
std::expected<void, std::string> write_store_locked(const std::filesystem::path& keys_path,
                                                    const StoreFile& before, const KeyMap& keys) {
  if (before.file.state == FileState::Failed) {
    // It cannot be kept aside, so it is not replaced either.
    return save_failed(before.file.error);
  }
  if (!before.readable) {
    std::filesystem::path aside = keys_path;
    aside += BAD_KEYS_SUFFIX;
    auto kept = base::write_file_atomic(aside, before.file.bytes, base::WriteOptions{.mode = 0600});
    if (!kept) return save_failed(kept.error());
  }
  base::Map map;
  map.reserve(keys.size());
  for (const auto& [id, key] : keys) map.append(id, key);
  // Callers of write_keys_file may hand in any order; the file is always in id order.
  map.sort_by_key();
  auto written =
      base::write_file_atomic(keys_path, base::to_json_pretty(base::Value(std::move(map))),
                              base::WriteOptions{.mode = 0600});
  if (!written) return save_failed(written.error());
  return {};
}

void set_key(KeyMap& keys, std::string_view id, std::string key) {
  auto it = std::lower_bound(keys.begin(), keys.end(), id, id_less);
  if (it != keys.end() && it->first == id) {
    it->second = std::move(key);
  } else {
    keys.emplace(it, std::string(id), std::move(key));
  }
}

base::Value optional_text(const std::optional<std::string>& text) {
  return text ? base::Value(*text) : base::Value();
}

// The legacy file is an object whose one required member is the text "api_key".
std::optional<std::string> read_legacy_key(const std::filesystem::path& chatgpt_dir) {
  FileBytes file = read_file_bytes(chatgpt_dir / LEGACY_KEY_FILE_NAME);
  if (file.state != FileState::Read) return std::nullopt;
  auto parsed = base::parse_json(file.bytes);
  if (!parsed) return std::nullopt;
  const base::String* key = parsed->get_string("api_key");
  if (key == nullptr) return std::nullopt;
  return std::string(*key);
}

}  // namespace

KeyMap read_json_map(const std::filesystem::path& keys_path) {
  return std::move(read_store(keys_path).keys);
}

std::expected<void, std::string> write_keys_file(const std::filesystem::path& keys_path,
                                                 const KeyMap& keys) {
  std::lock_guard lock(store_mutex());
  return write_store_locked(keys_path, read_store(keys_path), keys);
}

std::expected<void, std::string> store_key(const std::filesystem::path& keys_path,
                                           std::string_view id, std::string_view key) {
  std::lock_guard lock(store_mutex());
  StoreFile store = read_store(keys_path);
  KeyMap keys = store.keys;
  set_key(keys, id, base::trim_unicode_whitespace(key));
  return write_store_locked(keys_path, store, keys);
}

// Answered trimmed: a key moved from the legacy file is stored exactly as found, and white space
// around it must never reach a request header.
std::optional<std::string> stored_key(const std::filesystem::path& keys_path, std::string_view id) {
  KeyMap keys = read_json_map(keys_path);
  auto it = find_id(std::as_const(keys), id);
  if (it == keys.end()) return std::nullopt;
  std::string trimmed = base::trim_unicode_whitespace(it->second);
  if (!is_credential_text(trimmed)) return std::nullopt;
  return trimmed;
}

void remove_provider_key(const std::filesystem::path& keys_path, std::string_view id) {
  std::lock_guard lock(store_mutex());
  StoreFile store = read_store(keys_path);
  KeyMap keys = store.keys;
  auto it = find_id(keys, id);
  if (it == keys.end()) return;
  keys.erase(it);
  (void)write_store_locked(keys_path, store, keys);
}

std::optional<std::string> key_hint(std::string_view key) {
  std::string trimmed = base::trim_unicode_whitespace(key);
  if (trimmed.empty()) return std::nullopt;
  return "\u2026" + base::last_scalars(trimmed, 4);
}

base::Value ai_status_to_value(const AiStatus& status) {
  base::Map chatgpt;
  chatgpt.append("connected", status.chatgpt.connected);
  chatgpt.append("email", optional_text(status.chatgpt.email));
  chatgpt.append("name", optional_text(status.chatgpt.name));
  chatgpt.append("sharing", status.chatgpt.sharing);

  base::Map keys;
  keys.reserve(status.keys.size());
  for (const auto& [id, hint] : status.keys) keys.append(id, hint);
  keys.sort_by_key();

  base::Map map;
  map.append("provider",
             status.provider ? base::Value(provider_id(*status.provider)) : base::Value());
  map.append("ready", status.ready);
  map.append("chatgpt", std::move(chatgpt));
  map.append("keys", std::move(keys));
  return base::Value(std::move(map));
}

AiStatus build_ai_status(const std::filesystem::path& chatgpt_dir,
                         const std::filesystem::path& keys_path,
                         std::optional<AiProvider> provider) {
  AiStatus status;
  status.chatgpt = load_link_state(chatgpt_dir);
  for (const auto& [id, key] : read_json_map(keys_path)) {
    // A key that cannot be sent counts as absent here too, so no provider looks ready on it.
    if (!is_credential_text(base::trim_unicode_whitespace(key))) continue;
    if (auto hint = key_hint(key)) status.keys.emplace_back(id, std::move(*hint));
  }
  status.provider = provider;
  if (provider) {
    status.ready =
        *provider == AiProvider::ChatGpt
            ? status.chatgpt.sharing
            : find_id(std::as_const(status.keys), provider_id(*provider)) != status.keys.end();
  }
  return status;
}

void migrate_legacy_key(const std::filesystem::path& chatgpt_dir,
                        const std::filesystem::path& keys_path) {
  // Opened without following a link: a "chatgpt" that is a link is left alone, and the legacy
  // file is deleted through this handle, never in wherever a link would lead.
  auto folder = base::OpenDir::open(chatgpt_dir);
  if (!folder) return;
  std::optional<std::string> legacy_key = read_legacy_key(chatgpt_dir);
  if (!legacy_key) return;

  std::lock_guard lock(store_mutex());
  StoreFile store = read_store(keys_path);
  KeyMap keys = store.keys;
  // A key already in the store is newer than the legacy one and wins.
  if (find_id(keys, "openai") == keys.end()) set_key(keys, "openai", std::move(*legacy_key));
  if (!write_store_locked(keys_path, store, keys)) return;

  (void)folder->remove(LEGACY_KEY_FILE_NAME);
}

void delete_legacy_files(const std::filesystem::path& chatgpt_dir) {
  // Through the folder opened without following a link: a "chatgpt" that is a link is left alone.
  auto folder = base::OpenDir::open(chatgpt_dir);
  if (!folder) return;
  (void)folder->remove("profile.json");
  (void)folder->remove("host.json");
}

}  // namespace quorvane::ai
