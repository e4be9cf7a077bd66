/*
 * Sends a code-for-token request from a task of its own and shares its outcome with the owning
 * `TokenExchange` through state held by both. The task stores the answer and fires `answered`. If
 * the body parses as an issued token, it waits for `released`, which the destructor fires, then
 * revokes the token through `post_sign_out` unless `claim` set `claimed` first. The shared pointer
 * keeps the state alive after the owner is gone.
 */
#include "account/token_exchange.h"

#include <mutex>
#include <optional>
#include <utility>

#include "account/host.h"
#include "account/identity.h"
#include "runtime/cancel.h"

namespace quorvane::account {

namespace {
// The cap handed to `send_capped`: 1 << 20 = 1,048,576 bytes.
constexpr std::size_t MAX_ANSWER_BYTES = 1 << 20;
}

// Shared by the exchange's task and its owner.
struct TokenExchangeState {
  std::mutex mutex;
  // Empty until the task stores the result; `answer` moves it out, so only the first read gets it.
  std::optional<std::expected<net::Response, net::Error>> answer;
  bool claimed = false;
  runtime::CancelSignal answered;
  runtime::CancelSignal released;
};

namespace {

runtime::Task<void> run_exchange(runtime::Runtime& runtime, std::shared_ptr<net::HttpClient> client,
                                 std::string site, net::Request request,
                                 std::shared_ptr<TokenExchangeState> state) {
  auto answer =
      co_await runtime.blocking([&] { return client->send_capped(request, MAX_ANSWER_BYTES); });
  // Whatever the status, a body that reads as an issued token names a live token.
  std::optional<std::string> token;
  if (answer) {
    if (auto issued = parse_issued(answer->body); issued && !issued->token.empty()) {
      token = std::move(issued->token);
    }
  }
  {
    std::lock_guard lock(state->mutex);
    // Stored under the mutex before the signal fires, so a waiter in `answer` finds it set.
    state->answer = std::move(answer);
  }
  state->answered.fire();
  // Without a token there is nothing to revoke, and the task ends without waiting for the owner.
  if (!token) co_return;

  co_await state->released.wait();
  bool claimed = false;
  {
    std::lock_guard lock(state->mutex);
    claimed = state->claimed;
  }
  // `claimed` is read only after the release, so a `claim` made any time before the destructor
  // stops the revocation.
  if (!claimed) co_await post_sign_out(runtime, std::move(client), std::move(site), *token);
}

}  // namespace

TokenExchange::TokenExchange(runtime::Runtime& runtime, std::shared_ptr<net::HttpClient> client,
                             std::string site, net::Request request)
    : state_(std::make_shared<TokenExchangeState>()) {
  runtime.spawn(
      run_exchange(runtime, std::move(client), std::move(site), std::move(request), state_));
}

TokenExchange::~TokenExchange() {
  state_->released.fire();
}

runtime::Task<std::expected<net::Response, net::Error>> TokenExchange::answer() {
  co_await state_->answered.wait();
  std::lock_guard lock(state_->mutex);
  co_return std::move(*state_->answer);
}

void TokenExchange::claim() {
  std::lock_guard lock(state_->mutex);
  state_->claimed = true;
}

}  // namespace quorvane::account
