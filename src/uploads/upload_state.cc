/*
 * Reads and writes "upload-state.json", the per-account record of sent parts. The parsers go down
 * the JSON (root, then accounts, then parts), checking each record's types, and any error ends the
 * whole parse. read_upload_state turns a missing, oversized or invalid file into an empty state,
 * which means every part is sent again. upload_state_text builds the canonical text that
 * write_upload_state saves atomically, logging a failure and going on. upload_state_entry finds an
 * account's record, or creates an empty one for it.
 */
#include "uploads/upload_state.h"

#include "base/files.h"
#include "base/json.h"
#include "uploads/uploads_log.h"

namespace quorvane::uploads {
namespace {

namespace fs = std::filesystem;

// The file grows by about a hundred bytes per part name and account; this only stops a file that
// someone else put there from filling memory.
constexpr std::size_t MAX_STATE_BYTES = std::size_t{64} << 20;

// For example, wrong_type("day", "a string") gives "`day` is not a string".
std::string wrong_type(std::string_view key, std::string_view wanted) {
  return "`" + std::string(key) + "` is not " + std::string(wanted);
}

}  // namespace

// Presence is checked before type, so a record missing both keys reports `day` first. "refused" is
// optional and stays false when absent; present, it must be a boolean.
std::expected<UploadSent, std::string> read_upload_sent(const base::Value& value) {
  if (!value.is_map()) return std::unexpected("a part record is not an object");
  UploadSent sent;
  const base::Value* day = value.get("day");
  const base::Value* digest = value.get("digest");
  if (!day) return std::unexpected("missing field `day`");
  if (!digest) return std::unexpected("missing field `digest`");
  if (!day->is_string()) return std::unexpected(wrong_type("day", "a string"));
  if (!digest->is_string()) return std::unexpected(wrong_type("digest", "a string"));
  sent.day = day->as_string();
  sent.digest = digest->as_string();
  if (const base::Value* refused = value.get("refused")) {
    if (!refused->is_bool()) return std::unexpected(wrong_type("refused", "a boolean"));
    sent.refused = refused->as_bool();
  }
  return sent;
}

std::expected<UploadAccount, std::string> read_upload_state_account(const base::Value& value) {
  if (!value.is_map()) return std::unexpected("an account record is not an object");
  UploadAccount account;
  // A missing or null "through" both leave it unset, meaning no day is done yet for this account.
  if (const base::Value* through = value.get("through"); through && !through->is_null()) {
    if (!through->is_string()) return std::unexpected(wrong_type("through", "a string"));
    account.through = through->as_string();
  }
  if (const base::Value* parts = value.get("parts")) {
    if (!parts->is_map()) return std::unexpected(wrong_type("parts", "an object"));
    for (const auto& [name, record] : parts->as_map()) {
      auto sent = read_upload_sent(record);
      // One bad part record fails the account, and with it the whole parse.
      if (!sent) return std::unexpected(std::move(sent.error()));
      account.parts.insert_or_assign(std::string(name), std::move(*sent));
    }
  }
  return account;
}

std::expected<UploadState, std::string> parse_upload_state(std::string_view text) {
  auto root = base::parse_json(text);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!root->is_map()) return std::unexpected("the state is not an object");
  UploadState state;
  if (const base::Value* accounts = root->get("accounts")) {
    if (!accounts->is_map()) return std::unexpected(wrong_type("accounts", "an object"));
    for (const auto& [key, record] : accounts->as_map()) {
      auto account = read_upload_state_account(record);
      if (!account) return std::unexpected(std::move(account.error()));
      state.accounts.insert_or_assign(std::string(key), std::move(*account));
    }
  }
  return state;
}

// Any failure to read or parse gives an empty state. The next write then replaces the file, and
// the parts are sent again.
UploadState read_upload_state(const fs::path& archive_folder) {
  auto text = base::read_file(archive_folder / UPLOAD_STATE_FILE, MAX_STATE_BYTES);
  if (!text) return {};
  auto state = parse_upload_state(*text);
  if (!state) return {};
  return std::move(*state);
}

std::string upload_state_text(const UploadState& state) {
  base::Map accounts;
  for (const auto& [key, account] : state.accounts) {
    base::Map parts;
    for (const auto& [name, sent] : account.parts) {
      base::Map record{{"day", sent.day}, {"digest", sent.digest}};
      // "refused" is written only when true, so a part taken after a refusal loses the key.
      if (sent.refused) record.append("refused", true);
      parts.append(name, std::move(record));
    }
    // An unset day is written as JSON null, which the reader maps back to unset.
    base::Value through = account.through ? base::Value(*account.through) : base::Value();
    accounts.append(key, base::Map{{"parts", std::move(parts)}, {"through", std::move(through)}});
  }
  // The canonical form sorts keys at every level, so the same state always gives the same bytes.
  return base::to_json_canonical(base::Map{{"accounts", std::move(accounts)}});
}

void write_upload_state(const fs::path& archive_folder, const UploadState& state) {
  const fs::path file = archive_folder / UPLOAD_STATE_FILE;
  // A failed write is only logged. The caller goes on with its state in memory, and the next write
  // saves the whole state again.
  if (auto written = base::write_file_atomic(file, upload_state_text(state)); !written) {
    uploads_log("uploads " + shown(file.string()) + ": " + written.error());
  }
}

// The transparent comparator lets the lookup take a string_view without building a string; a
// std::string is made only when a new entry is inserted.
UploadAccount& upload_state_entry(UploadState& state, std::string_view key) {
  auto found = state.accounts.find(key);
  if (found != state.accounts.end()) return found->second;
  return state.accounts.emplace(std::string(key), UploadAccount{}).first->second;
}

}  // namespace quorvane::uploads
