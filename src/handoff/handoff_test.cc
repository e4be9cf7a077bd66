/*
 * Tests for the loopback listener. For each test, the fixture binds a listener on a port the
 * system chooses and runs wait_and_answer on its own thread through std::async and run_sync. The
 * test thread then plays the browser with blocking sockets and reads each answer until the
 * listener closes the connection. SilentPeer swaps in a manual clock so the request time limit can
 * be reached without waiting. The remaining tests cover the port fallback, token lengths and
 * alphabet, the RFC 7636 challenge, and the cancel slot's arm, disarm and fire sequence.
 */
#include "handoff/handoff.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "runtime/runtime.h"

namespace quorvane::handoff {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// The listener's exact 404 bytes, so answers are compared byte for byte.
constexpr std::string_view NOT_FOUND =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Sends `request` to 127.0.0.1:port and reads the answer until the listener closes.
std::string exchange(std::uint16_t port, std::string_view request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(request));
  std::string answer;
  asio::error_code ec;
  // The listener closing ends the read; the resulting end-of-file error is expected and ignored.
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

struct Waited {
  std::expected<std::map<std::string, std::string>, std::string> query;
};

// Answers with fixed texts, so tests can check that "Title" and "Message" appear in the page.
runtime::Task<Waited> wait_and_answer(Listener& listener, runtime::Clock& clock) {
  auto callback = co_await handoff_wait_for_callback(listener, clock);
  if (!callback) co_return Waited{std::unexpected(callback.error())};
  co_await handoff_answer_browser(callback->connection, "Title", "Message");
  co_return Waited{std::move(callback->query)};
}

class ListenerTest : public ::testing::Test {
 protected:
  // System time by default; SilentPeer passes a manual clock.
  explicit ListenerTest(std::shared_ptr<runtime::Clock> clock = runtime::system_clock())
      : clock_(std::move(clock)), runtime_(clock_) {}

  void SetUp() override {
    auto bound = handoff_bind(runtime_.executor(), 0);
    ASSERT_TRUE(bound.has_value()) << bound.error();
    listener_.emplace(std::move(*bound));
    port_ = *listener_->port();
    // The wait runs on a separate thread so the test body can act as the browser.
    waited_ = std::async(std::launch::async, [this] {
      return runtime_.run_sync(wait_and_answer(*listener_, *clock_));
    });
  }
  void TearDown() override {
    if (waited_.valid()) {
      // Unblock a wait the test left running.
      if (waited_.wait_for(0s) != std::future_status::ready) {
        // A callback request ends a wait still pending; without it, get() below would block
        // forever.
        exchange(port_, "GET /auth/callback HTTP/1.1\r\n\r\n");
      }
      // query() already calls get(), which leaves the future invalid, so this runs only when a
      // test never collected the result.
      waited_.get();
    }
  }

  std::map<std::string, std::string> query() {
    auto w = waited_.get();
    EXPECT_TRUE(w.query.has_value());
    return w.query ? *w.query : std::map<std::string, std::string>{};
  }

  std::shared_ptr<runtime::Clock> clock_;
  runtime::Runtime runtime_;
  std::optional<Listener> listener_;
  std::uint16_t port_ = 0;
  std::future<Waited> waited_;
};

TEST_F(ListenerTest, StrayRequestsGetNotFoundAndTheWaitGoesOn) {
  EXPECT_EQ(exchange(port_, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"), NOT_FOUND);
  EXPECT_EQ(exchange(port_, "GET\r\n\r\n"), NOT_FOUND);
  EXPECT_EQ(exchange(port_, "GET /auth/callbac?state=s HTTP/1.1\r\n\r\n"), NOT_FOUND);
  // Three 404s later, the wait is still going.
  EXPECT_EQ(waited_.wait_for(0s), std::future_status::timeout);

  // Any method, and more letters after the path, still count as the callback.
  const std::string answer = exchange(
      port_, "POST /auth/callbackXYZ?a=1&a=2&b=x+y%21&c&&d=%zz&%41=%e2%82%ac HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(
      answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                         "Cache-Control: no-store\r\nContent-Length: "));
  const std::size_t body_at = answer.find("\r\n\r\n") + 4;
  const std::string body = answer.substr(body_at);
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n"),
            std::string::npos);
  EXPECT_TRUE(
      body.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>Title</title>"));
  EXPECT_TRUE(body.ends_with("<h1>Title</h1><p>Message</p></main></body></html>"));

  // Traced from the request: a=1&a=2 gives a=2, x+y%21 gives "x y!", bare c gives "", && is
  // skipped, %zz is kept, and %41=%e2%82%ac gives A with the euro sign.
  const std::map<std::string, std::string> expected = {
      {"a", "2"}, {"b", "x y!"}, {"c", ""}, {"d", "%zz"}, {"A", "\xE2\x82\xAC"}};
  EXPECT_EQ(query(), expected);
}

TEST_F(ListenerTest, ARequestIsCutAtTheBufferSize) {
  // No header end ever comes; the listener stops reading at 16,384 bytes.
  const std::string head = "GET /auth/callback?x=";
  // 20,000 bytes go past the 16,384-byte buffer, with no header end anywhere.
  const std::string request = head + std::string(20000, 'a');
  // A separate thread sends, because the write can block once the listener stops reading; its
  // errors are ignored through ec.
  std::thread sender([&] {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port_});
    asio::error_code ec;
    asio::write(socket, asio::buffer(request), ec);
    std::string answer;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
  });
  auto q = query();
  sender.join();
  // 16384 - 21 = 16363 bytes of 'a' are left for x.
  EXPECT_EQ(q["x"].size(), MAX_REQUEST_BYTES - head.size());
}

class SilentPeer : public ListenerTest {
 protected:
  SilentPeer() : ListenerTest(std::make_shared<runtime::ManualClock>()) {}
  // Valid because the constructor always passes a ManualClock.
  runtime::ManualClock& manual() { return static_cast<runtime::ManualClock&>(*clock_); }
};

TEST_F(SilentPeer, AConnectionThatSendsNothingGetsNotFoundAfterTheTimeLimit) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port_});
  while (manual().sleepers() == 0) std::this_thread::sleep_for(1ms);
  // Advancing by exactly the limit uses up the time left; with nothing read there is no target, so
  // the answer is a 404.
  manual().advance(REQUEST_TIME_LIMIT);
  std::string answer;
  asio::error_code ec;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  EXPECT_EQ(answer, NOT_FOUND);
  // The time limit ends only that connection; the wait goes on.
  EXPECT_EQ(waited_.wait_for(0s), std::future_status::timeout);
}

TEST(Bind, ATakenPortFallsBackToOneTheSystemChooses) {
  asio::io_context io;
  // Port 0 lets the system pick; holding this acceptor keeps the port taken while handoff_bind
  // tries it.
  tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  const auto port = taken.local_endpoint().port();
  auto listener = handoff_bind(io.get_executor(), port);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  ASSERT_TRUE(listener->port().has_value());
  EXPECT_NE(*listener->port(), port);
  // Non-zero shows the fallback got a real port from the system.
  EXPECT_NE(*listener->port(), 0);
  EXPECT_EQ(listener->acceptor().local_endpoint().address(), asio::ip::address_v4::loopback());
}

TEST(Tokens, LengthsAlphabetAndTheS256Challenge) {
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Unpadded base64url: ceil(32·4/3) = 43 and ceil(64·4/3) = 86.
  for (auto [bytes, length] : {std::pair{32u, 43u}, std::pair{64u, 86u}}) {
    const std::string token = random_url_token(bytes);
    EXPECT_EQ(token.size(), length);
    EXPECT_EQ(token.find_first_not_of(alphabet), std::string::npos) << token;
  }
  // Two separate draws of random bytes give different tokens.
  EXPECT_NE(random_url_token(32), random_url_token(32));
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(CancelSlot, ArmingReplacesDisarmingKeepsANewerSignInAndFiringEmpties) {
  runtime::CancelSlot slot;
  cancel_pending_sign_in(slot);  // empty: nothing happens
  EXPECT_TRUE(slot.empty());

  auto first = arm_sign_in_cancel(slot);
  auto second = arm_sign_in_cancel(slot);
  EXPECT_TRUE(first.fired()) << "a newer sign-in ends the one waiting";
  EXPECT_FALSE(second.fired());

  // The first sign-in ends late: its disarm must leave the second one armed.
  disarm_sign_in_cancel(slot, first);
  EXPECT_FALSE(slot.empty());
  EXPECT_FALSE(second.fired());

  cancel_pending_sign_in(slot);
  EXPECT_TRUE(second.fired());
  EXPECT_TRUE(slot.empty());

  auto third = arm_sign_in_cancel(slot);
  // Disarming with the signal the slot still holds empties it.
  disarm_sign_in_cancel(slot, third);
  EXPECT_TRUE(slot.empty());
}

}  // namespace
}  // namespace quorvane::handoff
