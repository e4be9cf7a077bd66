/*
 * Checks the saved sign-in against the site once: it loads the saved record, sends a size-capped
 * GET with its bearer token through the runtime's blocking call, and acts on the answer. A 401
 * goes to sign_out_if_token, and the change is announced only if that call reports a removal. Any
 * other failure, or a body that will not parse, is logged and leaves the file alone. A good answer
 * is compared under sign_in_lock against a fresh load, so a sign-in or sign-out that ran meanwhile
 * wins. The event is sent after the lock is released.
 */
#include "account/account_check.h"

#include <chrono>

#include "account/account_log.h"
#include "account/identity.h"
#include "account/sign_out.h"
#include "account/site.h"

namespace quorvane::account {

namespace {
constexpr std::chrono::milliseconds CHECK_TIME_LIMIT{30000};
constexpr std::size_t MAX_ANSWER_BYTES = 1 << 20;
}  // namespace

runtime::Task<void> account_check(Account& account, const AccountHost& host) {
  auto saved = load_saved_account(account);
  if (!saved) co_return;

  auto request = bearer_request(account.site_base_url, saved->token, "GET", "/api/app/account");
  if (!request) {
    account_log("check", request.error());
    co_return;
  }
  request->timeout = CHECK_TIME_LIMIT;
  auto client = account.client;
  auto answer = co_await host.runtime->blocking(
      [&] { return client->send_capped(*request, MAX_ANSWER_BYTES); });
  if (!answer) {
    account_log("check", answer.error().message);
    co_return;
  }
  if (answer->status == 401) {
    // Awaited into a local: g++ 12 miscompiles a co_await inside an if condition.
    const bool removed = co_await sign_out_if_token(account, saved->token);
    if (removed) emit_signin_changed(host, account);
    co_return;
  }
  if (!answer->success()) {
    account_log("check", answer->status_text());
    co_return;
  }
  auto info = parse_identity(answer->body);
  if (!info) {
    account_log("check", info.error());
    co_return;
  }

  bool changed = false;
  {
    auto guard = co_await account.sign_in_lock.lock();
    auto current = load_saved_account(account);
    if (!current || current->token != saved->token) co_return;
    // An empty e-mail address in the answer keeps the saved one, and an empty BattleTag counts as
    // none. So {"email":"","battletag":""} against a file holding "e" and no tag changes nothing
    // and emits nothing.
    std::string email = info->email.empty() ? current->email : info->email;
    std::optional<std::string> battletag = info->battletag;
    if (battletag && battletag->empty()) battletag.reset();
    if (email != current->email || battletag != current->battletag) {
      Saved updated{current->token, std::move(email), std::move(battletag),
                    host.runtime->clock().now_unix_secs(), current->site};
      // A failed save has logged its own line; the next check tries again.
      (void)save_account(account, updated);
      changed = true;
    }
  }
  if (changed) emit_signin_changed(host, account);
}

}  // namespace quorvane::account
