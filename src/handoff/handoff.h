#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "runtime/cancel.h"
#include "runtime/clock.h"
#include "runtime/task.h"

// The loopback end of a browser sign-in: the page of the site sends the browser back to
// http://127.0.0.1:PORT/auth/callback?..., and this listener takes that one request.
namespace quorvane::handoff {

inline constexpr std::string_view CALLBACK_PATH = "/auth/callback";
// A request is whatever arrived within this many bytes and this much time; a browser's callback
// request is far smaller, and a peer that trickles bytes cannot hold the listener longer.
inline constexpr std::size_t MAX_REQUEST_BYTES = 16384;
inline constexpr std::chrono::milliseconds REQUEST_TIME_LIMIT{10000};

// A TCP listener on 127.0.0.1 only. Dropping it closes the port.
class Listener {
 public:
  explicit Listener(asio::ip::tcp::acceptor acceptor) : acceptor_(std::move(acceptor)) {}
  std::expected<std::uint16_t, std::string> port() const;
  asio::ip::tcp::acceptor& acceptor() { return acceptor_; }

 private:
  asio::ip::tcp::acceptor acceptor_;
};

// Binds 127.0.0.1:preferred_port, or, when that fails for any reason, a port the system chooses.
// The listener's operations run on `executor`.
std::expected<Listener, std::string> handoff_bind(const asio::any_io_executor& executor,
                                                  std::uint16_t preferred_port);

// base64url without padding of n random bytes: 32 for a state token, 64 for a PKCE verifier.
std::string random_url_token(std::size_t n);
// The S256 challenge of a PKCE verifier (RFC 7636).
std::string pkce_challenge(std::string_view verifier);

struct Callback {
  std::map<std::string, std::string> query;  // decoded; a repeated key keeps its last value
  asio::ip::tcp::socket connection;          // still open, for handoff_answer_browser
};

// Serves connections one after another until one asks for the callback path; every other request
// is answered 404. Ends with an error text when accepting fails or the callback target does not
// parse. Honours asio cancellation, so it can lose a race. Request reads are bounded by
// MAX_REQUEST_BYTES and by REQUEST_TIME_LIMIT on `clock`.
runtime::Task<std::expected<Callback, std::string>> handoff_wait_for_callback(
    Listener& listener, runtime::Clock& clock);

// The browser tab's answer: a small page with `title` and `message` inserted as they are (callers
// pass fixed texts). Write failures are ignored; the connection is shut down and closed.
runtime::Task<void> handoff_answer_browser(asio::ip::tcp::socket& connection,
                                           std::string_view title, std::string_view message);

// The sign-in cancel slot. Arming fires any earlier sign-in's signal (a newer sign-in replaces the
// one waiting) and hands out the new one.
runtime::CancelSignal arm_sign_in_cancel(runtime::CancelSlot& slot);
// Empties the slot only if it still holds `mine`, so a sign-in that ends late never disarms (and
// thereby cancels) the newer sign-in that replaced it.
void disarm_sign_in_cancel(runtime::CancelSlot& slot, const runtime::CancelSignal& mine);
// Fires and empties the slot; nothing happens when it is empty.
void cancel_pending_sign_in(runtime::CancelSlot& slot);

// The query of a callback target decoded as application/x-www-form-urlencoded.
std::map<std::string, std::string> decode_query(std::string_view query);

}  // namespace quorvane::handoff
