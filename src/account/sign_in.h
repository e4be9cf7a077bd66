#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "account/host.h"
#include "account/account_state.h"
#include "runtime/task.h"

namespace quorvane::account {

inline constexpr std::string_view DIDNT_FINISH = "Sign-in didn't finish. Try again.";
inline constexpr std::string_view TOO_MANY_TRIES = "Too many tries. Wait a minute and try again.";
inline constexpr std::string_view NOT_WORKING = "Sign-in isn't working right now. Try again later.";
// "Quorvane can't reach quorvane.app. Check your connection." — always the public site's name.
std::string cant_reach_message();

struct SignInOptions {
  bool battlenet = false;  // asks the site page to link Battle.net as well
  std::chrono::milliseconds limit{600'000};
  std::uint16_t preferred_port = 1456;
};

enum class SignInEnd { SignedIn, Cancelled };

// The browser sign-in up to the saved file: binds the loopback listener, opens the site's page,
// then waits for the first of the browser's callback (checked, code redeemed with the PKCE
// verifier, account saved, tab answered), a cancel (or a newer sign-in) and the time limit.
// A token this sign-in replaced is revoked whichever way the wait ends, and so, in the background,
// is a token the site issues to it that is not saved (a cancel, the time limit or a sign-out came
// first, even while the token request was in flight). Waking the background work, the window and
// the announcement are the caller's. Failures answer the player's sentence.
runtime::Task<std::expected<SignInEnd, std::string>> sign_in(Account& account,
                                                             const AccountHost& host,
                                                             SignInOptions options);

}  // namespace quorvane::account
