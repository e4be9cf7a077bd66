#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "account/saved.h"
#include "account/account_state.h"
#include "base/value.h"
#include "runtime/runtime.h"

namespace quorvane::account {

// What the account work needs of the application, handed in so this module never links it.
struct AccountHost {
  runtime::Runtime* runtime = nullptr;
  // Opens a page in the system's default browser.
  std::function<std::expected<void, std::string>(std::string_view url)> open_link;
  // Sends an event to every window; failures are the callee's to ignore.
  std::function<void(std::string_view event, const base::Value& payload)> emit;
};

// Emits "signin-changed" with the current status and answers what it sent.
SignInStatus emit_signin_changed(const AccountHost& host, const Account& account);

// Asks the site to revoke `token` (POST /api/app/signout, 30 s). Logs "account sign-out" lines on
// failure; reports nothing.
runtime::Task<void> post_sign_out(runtime::Runtime& runtime,
                                  std::shared_ptr<net::HttpClient> client, std::string site,
                                  std::string token);

// The same revocation started as a task of its own and awaited: if the caller is cancelled while
// it waits, the revocation still runs to its end, so a token that must die is never left alive.
runtime::Task<void> revoke_token(runtime::Runtime& runtime, const Account& account,
                                 std::string token);

}  // namespace quorvane::account
