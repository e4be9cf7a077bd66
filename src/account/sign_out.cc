#include "account/sign_out.h"

#include "handoff/handoff.h"

namespace quorvane::account {

runtime::Task<SignInStatus> sign_out(Account& account, const AccountHost& host) {
  {
    auto guard = co_await account.sign_in_lock.lock();
    account.sign_out_generation.fetch_add(1);
    // Only an account saved for this site address is revoked; another site's file is removed
    // without its token going anywhere.
    if (auto saved = load_saved_account(account)) {
      co_await revoke_token(*host.runtime, account, saved->token);
    }
    remove_saved_account(account.account_path);
  }
  handoff::cancel_pending_sign_in(account.cancel_slot);
  co_return emit_signin_changed(host, account);
}

runtime::Task<bool> sign_out_if_token(Account& account, const std::string& rejected) {
  auto guard = co_await account.sign_in_lock.lock();
  auto saved = load_saved_account(account);
  if (!saved || saved->token != rejected) co_return false;
  remove_saved_account(account.account_path);
  co_return true;
}

}  // namespace quorvane::account
