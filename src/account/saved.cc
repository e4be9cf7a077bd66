/*
 * Keeps the account record as a small JSON file and derives the sign-in status shown to windows
 * from it. saved_to_text and parse_saved are the two directions of the same five-key form.
 * load_saved_account reads the file with a size cap, refusing a final link. It accepts the record
 * only with a non-empty token and e-mail and a site equal to this process's base URL. save_account
 * writes atomically at mode 0600 and logs on failure. account_summary and sign_in_status_value
 * work from a fresh load each time.
 */
#include "account/saved.h"

#include "account/account_log.h"
#include "base/files.h"
#include "base/json.h"
#include "base/open_dir.h"

namespace quorvane::account {

namespace {

using base::Value;

// Far above any real account file; a larger one is not ours.
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

std::string invalid_type(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`, expected " + std::string(expected);
}

}  // namespace

std::string saved_to_text(const Saved& saved) {
  base::Map m;
  m.append("token", Value(saved.token));
  m.append("email", Value(saved.email));
  m.append("battletag", saved.battletag ? Value(*saved.battletag) : Value());
  // The count is stored through Value's signed 64-bit constructor, and parse_saved rejects a
  // negative savedAt.
  m.append("savedAt", Value(static_cast<std::int64_t>(saved.saved_at)));
  m.append("site", Value(saved.site));
  return base::to_json_pretty(Value(std::move(m)));
}

std::expected<Saved, std::string> parse_saved(std::string_view text) {
  auto doc = base::parse_json(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_map()) return std::unexpected("invalid type: expected an object");
  Saved saved;
  const Value* token = doc->get("token");
  if (!token) return std::unexpected("missing field `token`");
  if (!token->is_string()) return std::unexpected(invalid_type("token", "a string"));
  saved.token = token->as_string();
  const Value* email = doc->get("email");
  if (!email) return std::unexpected("missing field `email`");
  if (!email->is_string()) return std::unexpected(invalid_type("email", "a string"));
  saved.email = email->as_string();
  if (const Value* tag = doc->get("battletag"); tag && !tag->is_null()) {
    if (!tag->is_string()) return std::unexpected(invalid_type("battletag", "a string or null"));
    saved.battletag = tag->as_string();
  }
  const Value* at = doc->get("savedAt");
  if (!at) return std::unexpected("missing field `savedAt`");
  // Only a JSON integer of 0 or more passes: -1, 1.5 and "1" all fail, as the tests show.
  if (!at->is_int() || at->as_int() < 0) {
    return std::unexpected(invalid_type("savedAt", "an unsigned integer"));
  }
  saved.saved_at = static_cast<std::uint64_t>(at->as_int());
  // Without a site, saved.site stays empty. That never equals a base URL in load_saved_account, so
  // such a file reads as signed out.
  if (const Value* site = doc->get("site")) {
    if (!site->is_string()) return std::unexpected(invalid_type("site", "a string"));
    saved.site = site->as_string();
  }
  return saved;
}

std::optional<Saved> load_saved_account(const Account& account) {
  auto text = base::read_file(account.account_path, MAX_FILE_BYTES, base::FinalLink::Refuse);
  if (!text) return std::nullopt;
  auto saved = parse_saved(*text);
  // A record saved for another base URL reads as signed out but is left on disk.
  if (!saved || saved->token.empty() || saved->email.empty() ||
      saved->site != account.site_base_url) {
    return std::nullopt;
  }
  return std::move(*saved);
}

std::expected<void, std::string> save_account(const Account& account, const Saved& saved) {
  auto written =
      base::write_file_atomic(account.account_path, saved_to_text(saved), {.mode = 0600});
  if (!written) {
    account_log("save", written.error());
    // The caller gets only the user-facing SAVE_FAILED text; the write's own error goes to the
    // log.
    return std::unexpected(std::string(SAVE_FAILED));
  }
  return {};
}

void remove_saved_account(const std::filesystem::path& path) {
  (void)base::remove_file(path);
}

SignInStatus account_summary(const Account& account) {
  auto saved = load_saved_account(account);
  // The default status is signed_in false with both fields empty, which sign_in_status_value turns
  // into nulls.
  if (!saved) return {};
  return {true, saved->email, saved->battletag};
}

Value sign_in_status_value(const SignInStatus& status) {
  base::Map m;
  m.append("signedIn", Value(status.signed_in));
  m.append("email", status.email ? Value(*status.email) : Value());
  m.append("battletag", status.battletag ? Value(*status.battletag) : Value());
  return Value(std::move(m));
}

}  // namespace quorvane::account
