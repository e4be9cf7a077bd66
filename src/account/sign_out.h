#pragma once

#include <string>

#include "account/host.h"
#include "account/saved.h"
#include "account/account_state.h"
#include "runtime/task.h"

namespace quorvane::account {

// Under the account lock: counts a sign-out, revokes the saved token (awaited, in a task of its
// own), removes the file whatever came of that. Then ends a sign-in that waits for the browser and
// announces the new status, which it also answers.
runtime::Task<SignInStatus> sign_out(Account& account, const AccountHost& host);

// For every caller whose saved token the site answered 401: under the account lock, removes the
// file if it still holds exactly `rejected`. True when it did; the caller then announces.
runtime::Task<bool> sign_out_if_token(Account& account, const std::string& rejected);

}  // namespace quorvane::account
