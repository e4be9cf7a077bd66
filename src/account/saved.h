#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_state.h"
#include "base/value.h"

// account.json: the one persistent record of the site account. Nothing of it is kept in memory;
// every reader loads the file.
namespace quorvane::account {

inline constexpr std::string_view SAVE_FAILED = "Quorvane couldn't save your sign-in. Try again.";

struct Saved {
  std::string token;
  std::string email;
  std::optional<std::string> battletag;
  std::uint64_t saved_at = 0;
  std::string site;  // empty when the file has no `site`
  friend bool operator==(const Saved&, const Saved&) = default;
};

// The file's text: pretty JSON with the keys token, email, battletag, savedAt, site.
std::string saved_to_text(const Saved& saved);
// Strict record reading: unknown keys ignored, a repeated key, a wrong type or trailing text fail.
std::expected<Saved, std::string> parse_saved(std::string_view text);

// The saved account when the file reads, has a token and an e-mail address, and was saved for
// this process's site address; otherwise none. Never logs, never touches the file.
std::optional<Saved> load_saved_account(const Account& account);
// Written atomically and created 0600: it holds the bearer token. On failure logs "account save"
// and answers SAVE_FAILED.
std::expected<void, std::string> save_account(const Account& account, const Saved& saved);
// Deletes the file, never through a folder that is a link; failures (also "not found") are
// ignored.
void remove_saved_account(const std::filesystem::path& path);

struct SignInStatus {
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> battletag;
  friend bool operator==(const SignInStatus&, const SignInStatus&) = default;
};

SignInStatus account_summary(const Account& account);
// {"signedIn":..,"email":..,"battletag":..}
base::Value sign_in_status_value(const SignInStatus& status);

}  // namespace quorvane::account
