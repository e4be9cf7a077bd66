/*
 * Connects the account work to the application's event hook and sends token revocations.
 * post_sign_out posts /api/app/signout with the token. It logs a failed send, or a failure status
 * other than 401, which it does not report. revoke_token spawns that request as a task of its own
 * tied to a CancelSignal and awaits only the signal. Dropping the waiting caller therefore leaves
 * the spawned revocation running to its end.
 */
#include "account/host.h"

#include <chrono>

#include "account/account_log.h"
#include "account/site.h"

namespace quorvane::account {

namespace {

constexpr std::chrono::milliseconds SITE_CALL_TIME_LIMIT{30000};
constexpr std::size_t MAX_ANSWER_BYTES = 1 << 20;

// Takes client, site and token by value so the spawned task owns them after the caller's frame is
// gone.
runtime::Task<void> revoke_then_signal(runtime::Runtime& runtime,
                                       std::shared_ptr<net::HttpClient> client, std::string site,
                                       std::string token, runtime::CancelSignal done) {
  co_await post_sign_out(runtime, std::move(client), std::move(site), std::move(token));
  done.fire();
}

}  // namespace

SignInStatus emit_signin_changed(const AccountHost& host, const Account& account) {
  SignInStatus status = account_summary(account);
  // Without an emit hook, the status is still computed and returned.
  if (host.emit) host.emit("signin-changed", sign_in_status_value(status));
  return status;
}

runtime::Task<void> post_sign_out(runtime::Runtime& runtime,
                                  std::shared_ptr<net::HttpClient> client, std::string site,
                                  std::string token) {
  auto request = bearer_request(site, token, "POST", "/api/app/signout");
  if (!request) {
    account_log("sign-out", request.error());
    co_return;
  }
  request->timeout = SITE_CALL_TIME_LIMIT;
  auto answer =
      co_await runtime.blocking([&] { return client->send_capped(*request, MAX_ANSWER_BYTES); });
  if (!answer) {
    account_log("sign-out", answer.error().message);
  } else if (!answer->success() && answer->status != 401) {
    account_log("sign-out", answer->status_text());
  }
}

runtime::Task<void> revoke_token(runtime::Runtime& runtime, const Account& account,
                                 std::string token) {
  runtime::CancelSignal done;
  runtime.spawn(
      revoke_then_signal(runtime, account.client, account.site_base_url, std::move(token), done));
  co_await done.wait();
}

}  // namespace quorvane::account
