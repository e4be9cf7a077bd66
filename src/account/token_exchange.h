#pragma once

#include <expected>
#include <memory>
#include <string>

#include "net/http_client.h"
#include "runtime/runtime.h"

namespace quorvane::account {

struct TokenExchangeState;

// The code's redemption of a browser sign-in, sent from a task of its own.
//
// The site issues the token when it answers, whether or not the sign-in is still there to take it:
// the player may have cancelled, signed out, started another sign-in, or the time may have run out
// while the request was in flight. So the request is never dropped with the sign-in. It runs to its
// end, hands the answer over, and once its owner has let go, revokes the token the answer carries
// unless the owner claimed it. Waiting for the answer can be cancelled at once; the request goes
// on without anyone waiting.
class TokenExchange {
 public:
  // Sends `request` on `runtime`; a token left unclaimed is revoked at `site` through `client`.
  TokenExchange(runtime::Runtime& runtime, std::shared_ptr<net::HttpClient> client,
                std::string site, net::Request request);
  // Lets go: from here an unclaimed token is revoked, now or when the answer comes.
  ~TokenExchange();
  TokenExchange(const TokenExchange&) = delete;
  TokenExchange& operator=(const TokenExchange&) = delete;

  // The site's answer, or why none came; once. Honours asio cancellation.
  runtime::Task<std::expected<net::Response, net::Error>> answer();

  // The owner takes the token over, having saved it or revoking it itself; nothing is revoked
  // for it here. Call it with nothing awaited between the save and the claim.
  void claim();

 private:
  std::shared_ptr<TokenExchangeState> state_;
};

}  // namespace quorvane::account
