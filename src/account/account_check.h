#pragma once

#include "account/host.h"
#include "account/account_state.h"
#include "runtime/task.h"

namespace quorvane::account {

// The upload cycle's check of the saved account when it starts: GET /api/app/account with the
// saved token. A 401 signs the player out (if the token is still the saved one); a changed e-mail
// address or BattleTag is saved and announced. Failures only write "account check: ..." lines.
runtime::Task<void> account_check(Account& account, const AccountHost& host);

}  // namespace quorvane::account
