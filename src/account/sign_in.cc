/*
 * Runs the browser sign-in. sign_in binds a local listener, makes a random state and a PKCE
 * verifier, arms the cancel slot, and opens the site page carrying state, challenge and port. It
 * then races callback_branch against cancellation and the time limit. That branch waits for the
 * browser's callback, has redeem check the query, trade the code for a token and save it under
 * sign_in_lock, then answers the browser page. Attempt outlives a dropped branch: its pending
 * TokenExchange is released after the race so an unsaved token gets revoked, and the token the
 * save replaced is revoked afterwards.
 */
#include "account/sign_in.h"

#include <optional>

#include "account/account_log.h"
#include "account/identity.h"
#include "account/saved.h"
#include "account/site.h"
#include "account/token_exchange.h"
#include "base/json.h"
#include "handoff/handoff.h"
#include "runtime/cancel.h"

namespace quorvane::account {

namespace {

using Outcome = std::expected<void, std::string>;

constexpr std::chrono::milliseconds TOKEN_TIME_LIMIT{30000};

constexpr std::string_view SIGNED_IN_TITLE = "You're signed in";
constexpr std::string_view SIGNED_IN_MESSAGE = "You can close this tab and go back to Quorvane.";
constexpr std::string_view NOT_SIGNED_IN_TITLE = "You're not signed in";
constexpr std::string_view NOT_SIGNED_IN_MESSAGE = "Go back to Quorvane and try again.";

// What the callback branch leaves for the code after the wait. The branch can be dropped at any
// of its waits once it has saved, so a replaced token is recorded here, not in its result. The
// token request outlives a dropped branch: it is held here and let go after the wait, so that a
// token nobody saved is revoked.
struct Attempt {
  std::optional<std::string> replaced_token;
  std::optional<TokenExchange> exchange;
};

// References into sign_in's frame. They stay valid because sign_in awaits the race in which every
// use of them runs.
struct Exchange {
  Account& account;
  const AccountHost& host;
  const std::string& state;
  const std::string& verifier;
  // The sign-out generation read before the page opened; a different value at save time means a
  // sign-out happened meanwhile.
  std::uint64_t generation;
  Attempt& attempt;
};

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

std::string page_address(const std::string& site, const std::string& state,
                         const std::string& challenge, std::uint16_t port, bool battlenet) {
  std::string url = site + "/app/desktop?state=" + state + "&challenge=" + challenge +
                    "&port=" + std::to_string(port);
  if (battlenet) url += "&battlenet=1";
  return url;
}

// The checks of the callback's query, the code's redemption and the save.
runtime::Task<Outcome> redeem(const Exchange& x, const std::map<std::string, std::string>& query) {
  // The state is checked before anything else, so an error or code on a callback with a foreign
  // state is never looked at.
  const auto state = query.find("state");
  if (state == query.end() || state->second != x.state) {
    account_log("callback", "state mismatch");
    co_return fail(DIDNT_FINISH);
  }
  if (const auto error = query.find("error"); error != query.end()) {
    // The error text comes from the browser's query, so it is escaped before it reaches the log.
    account_log("callback", escape_controls(error->second));
    co_return fail(DIDNT_FINISH);
  }
  const auto code = query.find("code");
  if (code == query.end() || code->second.empty()) {
    account_log("callback", "no code");
    co_return fail(DIDNT_FINISH);
  }

  net::Request request;
  request.method = "POST";
  request.url = x.account.site_base_url + "/api/app/token";
  request.headers.push_back({"Content-Type", "application/json"});
  base::Map body;
  body.append("code", base::Value(code->second));
  body.append("verifier", base::Value(x.verifier));
  request.body = base::to_json(base::Value(std::move(body)));
  request.timeout = TOKEN_TIME_LIMIT;
  // The exchange lives in the Attempt rather than in this frame. If the race drops this coroutine
  // mid-wait, the request lives on until sign_in resets it.
  auto& exchange = x.attempt.exchange.emplace(*x.host.runtime, x.account.client,
                                              x.account.site_base_url, std::move(request));
  auto answer = co_await exchange.answer();
  if (!answer) {
    account_log("/api/app/token", answer.error().message);
    co_return fail(cant_reach_message());
  }
  // A 429 gives TOO_MANY_TRIES without a log line, and "invalid_code" gives DIDNT_FINISH. Anything
  // else gives NOT_WORKING. For example, a 500 with a body that is not JSON logs "account token:
  // 500 ".
  if (answer->status != 200) {
    if (answer->status == 429) co_return fail(TOO_MANY_TRIES);
    const std::string error_code = error_code_of(answer->body);
    if (error_code == "invalid_code") {
      account_log("token", "invalid_code");
      co_return fail(DIDNT_FINISH);
    }
    account_log("token", std::to_string(answer->status) + " " + escape_controls(error_code));
    co_return fail(NOT_WORKING);
  }
  auto issued = parse_issued(answer->body);
  if (!issued) {
    account_log("token", issued.error());
    co_return fail(NOT_WORKING);
  }
  if (issued->account.email.empty()) {
    account_log("token", "no email");
    co_return fail(NOT_WORKING);
  }
  if (issued->token.empty()) {
    account_log("token", "empty token");
    co_return fail(NOT_WORKING);
  }
  std::optional<std::string> battletag = issued->account.battletag;
  if (battletag && battletag->empty()) battletag.reset();

  // The generation check and the save both happen under sign_in_lock, which a sign-out also holds.
  // A sign-out therefore either ends before the check, changing the generation, or waits until the
  // save is done.
  auto guard = co_await x.account.sign_in_lock.lock();
  if (x.account.sign_out_generation.load() != x.generation) {
    // The player signed out while the browser was open: this token must not outlive that.
    exchange.claim();
    guard.unlock();
    co_await revoke_token(*x.host.runtime, x.account, issued->token);
    account_log("token", "signed out meanwhile");
    co_return fail(DIDNT_FINISH);
  }
  std::optional<std::string> replaced;
  // Only a different saved token counts as replaced, so the site issuing the same token again
  // never revokes the one just saved.
  if (auto old = load_saved_account(x.account); old && old->token != issued->token) {
    replaced = old->token;
  }
  Saved saved{issued->token, issued->account.email, std::move(battletag),
              x.host.runtime->clock().now_unix_secs(), x.account.site_base_url};
  auto written = save_account(x.account, saved);
  // A token that could not be saved stays the exchange's to revoke.
  if (written) exchange.claim();
  guard.unlock();
  if (!written) co_return std::unexpected(written.error());
  // Recorded only after a successful save. It goes into the Attempt because the branch can still
  // be dropped while it answers the browser.
  x.attempt.replaced_token = std::move(replaced);
  co_return Outcome{};
}

runtime::Task<Outcome> callback_branch(const Exchange& x, handoff::Listener& listener) {
  auto callback = co_await handoff::handoff_wait_for_callback(listener, x.host.runtime->clock());
  if (!callback) {
    account_log("callback", callback.error());
    co_return fail(DIDNT_FINISH);
  }
  Outcome outcome = co_await redeem(x, callback->query);
  // The browser gets one of two fixed pages; the error detail stays in the log and in the returned
  // outcome.
  if (outcome) {
    co_await handoff::handoff_answer_browser(callback->connection, SIGNED_IN_TITLE,
                                             SIGNED_IN_MESSAGE);
  } else {
    co_await handoff::handoff_answer_browser(callback->connection, NOT_SIGNED_IN_TITLE,
                                             NOT_SIGNED_IN_MESSAGE);
  }
  co_return outcome;
}

}  // namespace

std::string cant_reach_message() {
  return "Quorvane can't reach " + std::string(SITE_HOST) + ". Check your connection.";
}

runtime::Task<std::expected<SignInEnd, std::string>> sign_in(Account& account,
                                                             const AccountHost& host,
                                                             SignInOptions options) {
  auto listener = handoff::handoff_bind(co_await asio::this_coro::executor, options.preferred_port);
  if (!listener) {
    account_log("listener", listener.error());
    co_return fail(DIDNT_FINISH);
  }
  auto port = listener->port();
  if (!port) {
    account_log("listener", port.error());
    co_return fail(DIDNT_FINISH);
  }

  const std::string state = handoff::random_url_token(32);
  // Only the verifier's challenge goes into the page address. The verifier itself leaves this
  // process only in the token request's body.
  const std::string verifier = handoff::random_url_token(64);
  const std::string url = page_address(account.site_base_url, state,
                                       handoff::pkce_challenge(verifier), *port, options.battlenet);
  // Read before the page opens, so a sign-out at any later point is noticed by redeem.
  const std::uint64_t generation = account.sign_out_generation.load();

  // Arming a new signal ends an older sign-in, as the tests show. When the page cannot be opened,
  // the slot is disarmed again so it does not keep this signal.
  runtime::CancelSignal cancel = handoff::arm_sign_in_cancel(account.cancel_slot);
  if (auto opened = host.open_link(url); !opened) {
    handoff::disarm_sign_in_cancel(account.cancel_slot, cancel);
    account_log("browser", escape_controls(opened.error()));
    co_return fail(DIDNT_FINISH);
  }

  Attempt attempt;
  const Exchange exchange{account, host, state, verifier, generation, attempt};
  auto waited = co_await runtime::race(callback_branch(exchange, *listener), cancel,
                                       host.runtime->clock(), options.limit);
  // Disarming with this sign-in's own signal leaves a newer sign-in's signal in the slot. The
  // tests show the slot stays armed when an older sign-in ends late.
  handoff::disarm_sign_in_cancel(account.cancel_slot, cancel);
  // Releasing the exchange here revokes a token nobody claimed, whether the race was cancelled,
  // timed out or the save failed, without waiting for the site.
  attempt.exchange.reset();
  if (attempt.replaced_token) {
    // The replaced token is revoked whatever the race's end, and the revocation runs to its end
    // even if this coroutine is dropped.
    co_await revoke_token(*host.runtime, account, std::move(*attempt.replaced_token));
  }

  // A cancel is an ordinary Cancelled result, not an error. Only the time limit writes a log line
  // here.
  switch (waited.end) {
    case runtime::RaceEnd::Cancelled:
      co_return SignInEnd::Cancelled;
    case runtime::RaceEnd::TimedOut:
      account_log("sign-in", "no answer in 10 minutes");
      co_return fail(DIDNT_FINISH);
    case runtime::RaceEnd::Done:
      break;
  }
  // A finished branch that failed passes on its own message, such as TOO_MANY_TRIES or
  // SAVE_FAILED.
  if (!*waited.value) co_return std::unexpected(waited.value->error());
  co_return SignInEnd::SignedIn;
}

}  // namespace quorvane::account
