/*
 * Runs the chatgpt provider's browser sign-in and sign-out against the maker site. chatgpt_sign_in
 * binds a loopback listener, opens the connect page with a random state and a PKCE challenge, then
 * races callback_branch against the cancel signal and the time limit. callback_branch waits for
 * the browser's callback, passes its query to redeem and answers the tab. redeem checks state,
 * error and code, exchanges the code together with the verifier, reads the reply with read_issued
 * and saves the link under sign_in_lock. chatgpt_sign_out takes that same lock to ask the site to
 * revoke the token and to remove the link; both end by updating the provider setting and emitting
 * "account-changed".
 */
#include "ai/chatgpt_sign_in.h"

#include <iostream>
#include <map>
#include <optional>

#include "ai/credential_text.h"
#include "ai/link.h"
#include "ai/log_text.h"
#include "ai/timed_request.h"
#include "base/json.h"
#include "base/utf8.h"
#include "handoff/handoff.h"
#include "runtime/cancel.h"

namespace quorvane::ai {
namespace {

using Outcome = std::expected<Link, std::string>;

constexpr std::string_view CANT_REACH = "Can't reach Zelvik. Check your internet connection.";
constexpr std::string_view DENIED = "You didn't allow Zelvik to connect. You can try again anytime.";
constexpr std::string_view TOOK_TOO_LONG = "Sign-in took too long. Try again.";
constexpr std::string_view CONNECTED_TITLE = "Zelvik is connected";
constexpr std::string_view CONNECTED_MESSAGE = "You can close this tab.";
constexpr std::string_view NOT_CONNECTED_TITLE = "Zelvik isn't connected";
constexpr std::string_view NOT_CONNECTED_MESSAGE = "Go back to Quorvane and try again.";

// The detail passes through log_text before it reaches standard error.
void sign_in_log(std::string_view step, std::string_view detail) {
  std::cerr << "sign-in " << step << ": " << log_text(detail) << '\n';
}

// Every failure path answers with this form: the player's sentence as the error string.
std::unexpected<std::string> fail(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

// The token exchange's answer: a token that can be sent as it is and the account facts.
std::expected<Link, std::string> read_issued(std::string_view body, std::uint64_t now) {
  auto parsed = base::parse_json(base::decode_utf8_lossy(body));
  // A parse error is returned as it is; redeem only logs it and answers the general sentence.
  if (!parsed) return std::unexpected(parsed.error());
  const base::Value* token = parsed->get("token");
  if (token == nullptr || !token->is_string()) return std::unexpected("no token");
  // A token containing a space, for example "to k", is refused here, because the token is later
  // sent unchanged after "Bearer ".
  if (!is_credential_text(token->as_string())) return std::unexpected("token is not visible ASCII");
  const base::Value* chatgpt = parsed->get("chatgpt");
  if (chatgpt == nullptr) return std::unexpected("no chatgpt");
  std::optional<SiteStatus> status = read_site_status(*chatgpt);
  if (!status) return std::unexpected("chatgpt is not an account");
  // The issue time is the clock's Unix seconds at the moment of the exchange.
  return Link{std::string(token->as_string()), std::move(status->email), std::move(status->name),
              status->sharing, now};
}

// Holds references, not copies, to chatgpt_sign_in's host and to its state and verifier locals.
struct Attempt {
  const AiHost& host;
  const std::string& state;
  const std::string& verifier;
};

// The callback's checks, the exchange and the save.
runtime::Task<Outcome> redeem(const Attempt& a, const std::map<std::string, std::string>& query) {
  // State is checked before anything else, so a callback with a foreign state is refused even when
  // it carries error=denied.
  if (auto state = query.find("state"); state == query.end() || state->second != a.state) {
    std::cerr << "callback: state mismatch\n";
    co_return fail(SIGN_IN_DIDNT_FINISH);
  }
  if (auto error = query.find("error"); error != query.end()) {
    std::cerr << "callback error: " << log_text(error->second) << '\n';
    // Only "denied" gets its own sentence; every other error value answers the general one.
    co_return fail(error->second == "denied" ? DENIED : SIGN_IN_DIDNT_FINISH);
  }
  auto code = query.find("code");
  if (code == query.end()) {
    sign_in_log("callback", "no code");
    co_return fail(SIGN_IN_DIDNT_FINISH);
  }

  AuthState& auth = *a.host.auth;
  net::Request request;
  request.method = "POST";
  request.url = auth.bases.base(AiProvider::ChatGpt) + "/api/app/token";
  request.headers.push_back({"Content-Type", "application/json"});
  base::Map body;
  body.append("code", code->second);
  body.append("verifier", a.verifier);
  request.body = base::to_json(base::Value(std::move(body)));
  // The verifier proves this sign-in to the site: it goes only where a credential may.
  auto answer = co_await send_with_limit(*a.host.runtime, auth.client, std::move(request), true);
  // A transport failure, including the call's time limit running out, is told to the player as a
  // reachability problem.
  if (!answer) {
    sign_in_log("token", answer.error().message);
    co_return fail(CANT_REACH);
  }
  // Any status that success() rejects, redirects included, ends here; only the status text is
  // logged.
  if (!answer->response.success()) {
    sign_in_log("token", answer->response.status_text());
    co_return fail(SIGN_IN_DIDNT_FINISH);
  }
  // An answer over the size limit is never parsed.
  auto link = answer->over_limit ? std::unexpected(std::string("answer too large"))
                                 : read_issued(answer->response.body,
                                               a.host.runtime->clock().now_unix_secs());
  if (!link) {
    sign_in_log("token", link.error());
    co_return fail(SIGN_IN_DIDNT_FINISH);
  }

  // The lock is taken only for the save, after the network exchange, so it is not held while the
  // site answers; a save error is returned in its own words.
  auto guard = co_await auth.sign_in_lock.lock();
  if (auto saved = save_link(auth.chatgpt_dir, *link); !saved) {
    co_return std::unexpected(saved.error());
  }
  co_return std::move(*link);
}

runtime::Task<Outcome> callback_branch(const Attempt& a, handoff::Listener& listener) {
  auto callback = co_await handoff::handoff_wait_for_callback(listener, a.host.runtime->clock());
  // A failed wait has no connection to answer, so no page is sent to the tab.
  if (!callback) {
    sign_in_log("callback", callback.error());
    co_return fail(SIGN_IN_DIDNT_FINISH);
  }
  Outcome outcome = co_await redeem(a, callback->query);
  // The tab is told "connected" only when the whole of redeem succeeded, save included.
  if (outcome) {
    co_await handoff::handoff_answer_browser(callback->connection, CONNECTED_TITLE,
                                             CONNECTED_MESSAGE);
  } else {
    co_await handoff::handoff_answer_browser(callback->connection, NOT_CONNECTED_TITLE,
                                             NOT_CONNECTED_MESSAGE);
  }
  co_return outcome;
}

std::string connect_address(const std::string& site, const std::string& state,
                            const std::string& challenge, std::uint16_t port, bool new_account) {
  std::string url = site + "/api/chatgpt/connect?state=" + state + "&challenge=" + challenge +
                    "&port=" + std::to_string(port);
  if (new_account) url += "&fresh=1";
  return url;
}

// "revoked" of a 2xx disconnect answer; false for anything else.
bool revoked_in(std::string_view body) {
  // Only a JSON map whose "revoked" is the boolean true counts: "yes", false, a missing key or a
  // body that is not JSON all give false.
  auto parsed = base::parse_json(base::decode_utf8_lossy(body));
  if (!parsed || !parsed->is_map()) return false;
  const base::Value* revoked = parsed->get("revoked");
  return revoked != nullptr && revoked->is_bool() && revoked->as_bool();
}

}  // namespace

runtime::Task<std::expected<AiStatus, std::string>> chatgpt_sign_in(const AiHost& host,
                                                                    ChatGptSignInOptions options) {
  // Port 0: the system chooses, so a port held by another program never stops the sign-in.
  auto listener = handoff::handoff_bind(co_await asio::this_coro::executor, 0);
  if (!listener) {
    sign_in_log("listener", listener.error());
    co_return fail(SIGN_IN_DIDNT_FINISH);
  }
  auto port = listener->port();
  // A listener whose port cannot be read answers its own error text, not the general sentence.
  if (!port) co_return std::unexpected(port.error());

  const std::string state = handoff::random_url_token(32);
  // The state lets a foreign callback be recognised; the verifier stays on this side until the
  // exchange, and only its challenge goes into the address.
  const std::string verifier = handoff::random_url_token(64);
  const std::string url =
      connect_address(host.auth->bases.base(AiProvider::ChatGpt), state,
                      handoff::pkce_challenge(verifier), *port, options.new_account);

  // Arming comes before the browser opens; every exit after this point disarms, the
  // browser-failure path included.
  runtime::CancelSignal cancel = handoff::arm_sign_in_cancel(host.auth->cancel_slot);
  if (auto opened = host.open_link(url); !opened) {
    handoff::disarm_sign_in_cancel(host.auth->cancel_slot, cancel);
    sign_in_log("browser", opened.error());
    co_return fail("Couldn't open your browser.");
  }

  const Attempt attempt{host, state, verifier};
  // The first of three ends wins: callback_branch finishing, the cancel signal, or options.limit
  // (600,000 ms, ten minutes, by default).
  auto waited = co_await runtime::race(callback_branch(attempt, *listener), cancel,
                                       host.runtime->clock(), options.limit);
  // Disarming passes this sign-in's own signal, so a newer sign-in that has already taken the slot
  // keeps it.
  handoff::disarm_sign_in_cancel(host.auth->cancel_slot, cancel);

  switch (waited.end) {
    case runtime::RaceEnd::Cancelled:
      co_return fail(SIGN_IN_CANCELLED);
    case runtime::RaceEnd::TimedOut:
      co_return fail(TOOK_TOO_LONG);
    case runtime::RaceEnd::Done:
      break;
  }
  // Done with an error carries redeem's or callback_branch's sentence.
  if (!*waited.value) co_return std::unexpected(waited.value->error());

  // The provider is set before the status is built, so the status reports "chatgpt" when the save
  // works.
  auto selected = host.set_provider(std::string("chatgpt"));
  // The link changed whatever the settings did.
  AiStatus status = emit_account_changed(host);
  // The event has already gone out for the saved link; only now does a failed settings save become
  // the answer.
  if (!selected) co_return std::unexpected(selected.error());
  if (host.show_main_window) host.show_main_window();
  co_return status;
}

runtime::Task<std::expected<bool, std::string>> chatgpt_sign_out(const AiHost& host) {
  AuthState& auth = *host.auth;
  // Starting at true makes a sign-out with no link answer true.
  bool confirmed = true;
  {
    auto guard = co_await auth.sign_in_lock.lock();
    if (std::optional<Link> link = load_link(auth.chatgpt_dir)) {
      net::Request request;
      request.method = "POST";
      request.url = auth.bases.base(AiProvider::ChatGpt) + "/api/app/chatgpt/disconnect";
      request.headers.push_back({"Authorization", "Bearer " + link->token});
      auto answer = co_await send_with_limit(*host.runtime, auth.client, std::move(request), true);
      if (!answer) {
        std::cerr << "sign-out: " << log_text(answer.error().message, link->token) << '\n';
        confirmed = false;
      } else if (answer->response.status == 401) {
        confirmed = true;  // the site no longer knows the token
      } else {
        // A confirmation needs all of these: a success status, a body within the limit, and
        // "revoked": true.
        confirmed = answer->response.success() && !answer->over_limit &&
                    revoked_in(answer->response.body);
      }
    }
    // Also a file that no longer reads as a link: signing out leaves no link behind.
    remove_link(auth.chatgpt_dir);
  }

  // A default-constructed expected<void> holds a value, so when nothing needs clearing the check
  // below passes.
  std::expected<void, std::string> cleared;
  // Only a stored "chatgpt" is cleared; any other provider stays selected.
  if (host.selected_provider && host.selected_provider() == std::optional<std::string>("chatgpt")) {
    cleared = host.set_provider(std::nullopt);
  }
  // The event is sent even when clearing failed, because the link has already been removed.
  emit_account_changed(host);
  if (!cleared) co_return std::unexpected(cleared.error());
  co_return confirmed;
}

}  // namespace quorvane::ai
