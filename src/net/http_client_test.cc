/*
 * Exercises HttpClient against an in-process FakeServer that scripts replies per method and path
 * and logs every request it receives, so each test checks both what came back and what went out.
 * The HttpClientTest fixture gives each test a fresh server and client and a helper that builds a
 * Request for a path on that server. StreamTest extends the fixture with a sink that gathers
 * streamed chunks. The tests cover plain sends, bodies and headers per method, error statuses,
 * redirects, timeouts, refused connections, requests refused locally, streaming caps and
 * cancellation, one client shared by several threads, and the application factory.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_server.h"

namespace quorvane::net {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::Reply;

class HttpClientTest : public ::testing::Test {
 protected:
  // Only the URL is set, so method, headers, body and timeout keep the Request defaults; the first
  // test shows that these defaults go out as a GET with an empty body.
  Request get(std::string path) const { return Request{.url = server.base_url() + path}; }

  // Members are destroyed in reverse order, so the client goes before the server it may still hold
  // a connection to.
  FakeServer server;
  HttpClient client;
};

TEST_F(HttpClientTest, GetSendsHeadersAndUserAgentAndReturnsTheReply) {
  server.on("GET", "/api/app/account",
            Reply{.body = R"({"ok":true})", .headers = {{"X-Reply-Id", "7"}}});
  // The query, percent-escape included, must reach the server byte for byte, separate from the
  // path.
  Request req = get("/api/app/account?since=3&x=%20");
  req.headers = {{"Authorization", "Bearer secret-token"}};

  const auto res = client.send(req);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(res->success());
  EXPECT_EQ(res->body, R"({"ok":true})");
  // Header lookup ignores case. The Reply sets no content type, so the application/json seen here
  // is the fake server's default.
  EXPECT_EQ(res->header("x-reply-id"), "7");
  EXPECT_EQ(res->header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(res->header("X-Missing"), std::nullopt);

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/app/account");
  EXPECT_EQ(log[0].query, "since=3&x=%20");
  EXPECT_EQ(log[0].header("authorization"), "Bearer secret-token");
  // The client adds its User-Agent on its own, alongside the caller's headers.
  EXPECT_EQ(log[0].header("User-Agent"), std::string(USER_AGENT));
  EXPECT_EQ(log[0].body, "");
}

TEST_F(HttpClientTest, SendsTheBodyForEachMethodAndNoFormContentType) {
  struct Case {
    std::string method, body, content_type;
  };
  // Each case pairs a method and body with the Content-Type the caller sets, where an empty string
  // means none is set.
  const std::vector<Case> cases = {
      {"POST", R"({"code":"abc"})", "application/json"},
      {"POST", "", ""},  // an empty POST still says Content-Length: 0
      {"PUT", std::string(4096, 'p'), "application/octet-stream"},  // above libcurl's Expect size
      {"PATCH", "x=1", ""},
      {"DELETE", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " with " + std::to_string(c.body.size()) + " bytes");
    // The server outlives the loop, so its log is cleared to let each case see exactly one
    // request.
    server.clear_log();
    server.on(c.method, "/echo", Reply{.status = 201});
    Request req = get("/echo");
    req.method = c.method;
    req.body = c.body;
    if (!c.content_type.empty()) req.headers.push_back({"Content-Type", c.content_type});

    const auto res = client.send(req);
    ASSERT_TRUE(res.has_value()) << res.error().message;
    EXPECT_EQ(res->status, 201);
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, c.method);
    EXPECT_EQ(log[0].body, c.body);
    // The server sees only the caller's Content-Type, so the client adds no form type of its own.
    EXPECT_EQ(log[0].header("Content-Type").value_or(""), c.content_type);
    // No case may carry Expect, not even the 4096-byte PUT, so a sizeable body goes out without
    // waiting for a 100 Continue.
    EXPECT_EQ(log[0].header("Expect"), std::nullopt);
    // DELETE is left out of the length check, so it passes with no Content-Length or with a zero
    // one.
    if (c.method != "DELETE") {
      EXPECT_EQ(log[0].header("Content-Length"), std::to_string(c.body.size()));
    }
  }
}

// A 5xx is not a transport failure: send still returns a Response, and success() is false on it.
TEST_F(HttpClientTest, ErrorStatusesComeBackAsResponsesWithTheirText) {
  server.on("GET", "/broken", Reply{.status = 500, .body = "oops", .content_type = "text/plain"});
  const auto res = client.send(get("/broken"));
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_FALSE(res->success());
  EXPECT_EQ(res->status_text(), "500 Internal Server Error");
  EXPECT_EQ(res->body, "oops");

  // A path with no scripted reply gets a 404 from the fake server.
  const auto unscripted = client.send(get("/nothing-here"));
  ASSERT_TRUE(unscripted.has_value());
  EXPECT_EQ(unscripted->status_text(), "404 Not Found");
}

// reason_phrase answers an empty string for a code it does not know. status_text then puts a
// placeholder after the number instead of the phrase, as the 599 case shows.
TEST(ReasonPhrase, KnownAndUnknownCodes) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "OK"},
      {401, "Unauthorized"},
      {429, "Too Many Requests"},
      {503, "Service Unavailable"},
      {599, ""},
      {0, ""},
  };
  for (const auto& [code, phrase] : cases) EXPECT_EQ(reason_phrase(code), phrase) << code;
  EXPECT_EQ(Response{.status = 599}.status_text(), "599 <unknown status code>");
  EXPECT_EQ(Response{.status = 302}.status_text(), "302 Found");
}

// The client hands back the 302 as it is. The log holding only /start shows that /target, though
// scripted, was never asked for, so the Authorization header never reached it.
TEST_F(HttpClientTest, RedirectIsReturnedNotFollowed) {
  server.on("GET", "/start",
            Reply{.status = 302, .headers = {{"Location", server.base_url() + "/target"}}});
  server.on("GET", "/target", Reply{.body = "followed"});
  Request req = get("/start");
  req.headers = {{"Authorization", "Bearer secret-token"}};

  const auto res = client.send(req);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->header("location"), server.base_url() + "/target");
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/start");
}

// The 200 ms timeout fires long before the 2000 ms delay ends. The failure is an Error of kind
// Timeout whose message begins with the same prefix that connect failures use.
TEST_F(HttpClientTest, PerRequestTimeout) {
  server.on("GET", "/slow", Reply{.body = "late", .delay = 2000ms});
  Request req = get("/slow");
  req.timeout = 200ms;
  const auto res = client.send(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, ErrorKind::Timeout) << res.error().message;
  EXPECT_TRUE(res.error().message.starts_with("error sending request: ")) << res.error().message;
}

// A socket bound to a port but not listening: connecting to it is refused, and nothing else can
// take the port while the test runs.
class UnlistenedPort {
 public:
  // The address is value-initialised, so its port is 0 and the kernel picks a free one at bind;
  // getsockname reads that port back. On any failure port_ stays 0, which the test's ASSERT_GT
  // catches.
  UnlistenedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  // Closing the socket frees the port only when the object goes away, so the port stays refused
  // for the whole test.
  ~UnlistenedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so that exactly one object owns and closes the descriptor.
  UnlistenedPort(const UnlistenedPort&) = delete;
  UnlistenedPort& operator=(const UnlistenedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(HttpClientErrors, RefusedConnectionIsAConnectError) {
  UnlistenedPort nobody;
  ASSERT_GT(nobody.port(), 0);
  HttpClient client;
  const auto res = client.send(Request{.url = "http://127.0.0.1:" + std::to_string(nobody.port())});
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, ErrorKind::Connect);
  // The whole message is fixed: a prefix followed by the system's text for the refusal.
  EXPECT_EQ(res.error().message, "error sending request: Connection refused");
}

// Each request must fail before any byte leaves the client. The empty server log at the end shows
// that none reached it, not even the ftp one aimed at the server's own port.
TEST(HttpClientErrors, RequestsTheClientMustNotSendAreRefusedLocally) {
  FakeServer server;
  HttpClient client;
  struct Case {
    Request req;
    ErrorKind kind;
  };
  // Schemes other than http(s) give Refused. A CRLF in a header value, a space in a header name or
  // a CRLF in the method give Other.
  const std::vector<Case> cases = {
      {Request{.url = "file:///etc/passwd"}, ErrorKind::Refused},
      {Request{.url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/"},
       ErrorKind::Refused},
      {Request{.url = server.base_url() + "/x", .headers = {{"X-Token", "a\r\nX-Injected: 1"}}},
       ErrorKind::Other},
      {Request{.url = server.base_url() + "/x", .headers = {{"Bad Name", "v"}}}, ErrorKind::Other},
      {Request{.method = "GET /x HTTP/1.1\r\n", .url = server.base_url() + "/x"}, ErrorKind::Other},
  };
  for (const Case& c : cases) {
    const auto res = client.send(c.req);
    ASSERT_FALSE(res.has_value()) << c.req.url;
    EXPECT_EQ(res.error().kind, c.kind) << c.req.url << ": " << res.error().message;
    // The message never carries a header value.
    EXPECT_EQ(res.error().message.find("X-Injected"), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
}

// Builds n bytes that cycle through a to z, so any prefix of the body equals pattern of its own
// length; for example, pattern(28) is the alphabet followed by "ab".
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class StreamTest : public HttpClientTest {
 protected:
  // Streams into `received` and counts the pieces.
  std::expected<Response, Error> stream(const std::string& path, std::size_t cap,
                                        const std::atomic<bool>* cancel = nullptr) {
    // The sink always returns true, so only the cap, the cancel flag or the server can end the
    // transfer.
    return client.send_streamed(
        get(path), cap,
        [this](std::string_view chunk) {
          received.append(chunk);
          ++chunks;
          return true;
        },
        cancel);
  }
  std::string received;
  int chunks = 0;
};

// Both framings must pass: chunked transfer in 4096-byte pieces, and a body of announced length.
TEST_F(StreamTest, DeliversTheWholeBodyWithinTheCap) {
  const std::string body = pattern(100000);
  server.on("GET", "/chunked", Reply{.body = body, .chunk_size = 4096});
  server.on("GET", "/sized", Reply{.body = body});
  for (const std::string path : {"/chunked", "/sized"}) {
    SCOPED_TRACE(path);
    received.clear();
    const auto res = stream(path, body.size());  // exactly at the cap is allowed
    ASSERT_TRUE(res.has_value()) << res.error().message;
    EXPECT_EQ(res->status, 200);
    // A streamed body goes only to the sink; the returned Response carries an empty body.
    EXPECT_TRUE(res->body.empty());
    EXPECT_EQ(received, body);
  }
}

// With no length announced, the client can only count bytes as they arrive. It stops at or before
// 2500 bytes, and what it delivered is an intact prefix of the pattern.
TEST_F(StreamTest, ChunkedBodyOverTheCapIsTooLarge) {
  server.on("GET", "/big", Reply{.body = pattern(50000), .chunk_size = 1000});
  const auto res = stream("/big", 2500);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, ErrorKind::TooLarge) << res.error().message;
  EXPECT_LE(received.size(), 2500u);
  EXPECT_EQ(received, pattern(received.size()));
}

// The announced 50000 bytes exceed the 49999 cap by one, so the refusal comes from the header
// alone and the sink is never called.
TEST_F(StreamTest, AnnouncedLengthOverTheCapIsRefusedBeforeAnyBody) {
  server.on("GET", "/big", Reply{.body = pattern(50000)});
  const auto res = stream("/big", 49999);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, ErrorKind::TooLarge) << res.error().message;
  EXPECT_EQ(chunks, 0);

  // A HEAD answer announces the length without a body, so the cap does not apply to it.
  const auto head =
      client.send_streamed(Request{.method = "HEAD", .url = server.base_url() + "/big"}, 10,
                           [](std::string_view) { return true; });
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->header("Content-Length"), "50000");
}

TEST_F(StreamTest, CancelFlagStopsAWaitingRequest) {
  server.on("GET", "/slow", Reply{.body = "late", .delay = 5000ms});
  std::atomic<bool> cancel{false};
  // The thread raises the flag after 100 ms while the server holds its reply for 5 s, so the flag
  // must be noticed while no byte is arriving. The jthread joins when it leaves scope, after the
  // flag has been set.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  const auto res = stream("/slow", 1000, &cancel);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, ErrorKind::Cancelled) << res.error().message;

  // The handle that was cut off mid-exchange is fit for the next request.
  server.on("GET", "/quick", Reply{.body = "ok"});
  const auto next = client.send(get("/quick"));
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(next->body, "ok");
}

TEST_F(StreamTest, CancelFlagStopsASlowDownload) {
  // 1000 bytes in 10-byte chunks with 50 ms between them take about five seconds, so the transfer
  // is still running when the flag goes up on the first chunk.
  server.on("GET", "/trickle", Reply{.body = pattern(1000), .chunk_size = 10, .chunk_delay = 50ms});
  std::atomic<bool> cancel{false};
  const auto res = client.send_streamed(
      get("/trickle"), 1000,
      [&](std::string_view) {
        cancel = true;  // seen by the next poll, not by this call's return value
        return true;
      },
      &cancel);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, ErrorKind::Cancelled) << res.error().message;
}

// A false return from the sink stops delivery at once: one call, out of the hundred 100-byte
// chunks the server would send.
TEST_F(StreamTest, SinkReturningFalseCancels) {
  server.on("GET", "/body", Reply{.body = pattern(10000), .chunk_size = 100});
  int calls = 0;
  const auto res = client.send_streamed(get("/body"), 10000, [&](std::string_view) {
    ++calls;
    return false;
  });
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(calls, 1);
}

// send_streamed_with_head calls the head callback with the status and headers before the body sink
// or the cap check runs. A false return from it cancels the request, so no body byte arrives.
TEST_F(StreamTest, HeadIsSeenBeforeTheBodyAndBeforeTheLengthTest) {
  server.on("GET", "/missing",
            Reply{.status = 404, .body = pattern(5000), .headers = {{"X-Why", "gone"}}});
  server.on("GET", "/doc", Reply{.body = pattern(300), .chunk_size = 100});
  struct Case {
    std::string path;
    bool keep_going;
    int status;
    std::size_t body;
  };
  // The 404's 5000 announced bytes are over the cap of 1000, yet the head comes first.
  const Case cases[] = {
      {"/missing", false, 404, 0}, {"/doc", false, 200, 0}, {"/doc", true, 200, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    received.clear();
    std::optional<Response> head;
    const auto res = client.send_streamed_with_head(
        get(c.path), 1000,
        [&](const Response& r) {
          // The head callback must run before any chunk reaches the body sink.
          EXPECT_TRUE(received.empty());
          head = r;
          return c.keep_going;
        },
        [&](std::string_view chunk) {
          received.append(chunk);
          return true;
        });
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(head->header("x-why"), "gone");
    }
    // The body arrives in full only when the head callback returned true: 300 bytes for the third
    // case, 0 for the others.
    EXPECT_EQ(received.size(), c.body);
    if (c.keep_going) {
      ASSERT_TRUE(res.has_value()) << res.error().message;
    } else {
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().kind, ErrorKind::Cancelled);
    }
  }
}

// send_capped gathers the streamed body into Response::body. At exactly 3000 bytes it fits, but
// one byte less of cap makes it TooLarge, even though the body comes in 500-byte chunks with no
// length announced.
TEST_F(HttpClientTest, SendCappedBuffersTheBodyUpToTheCap) {
  server.on("GET", "/doc", Reply{.body = pattern(3000), .chunk_size = 500});
  const auto fits = client.send_capped(get("/doc"), 3000);
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  EXPECT_EQ(fits->body, pattern(3000));

  const auto over = client.send_capped(get("/doc"), 2999);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, ErrorKind::TooLarge);
}

// Sixty POSTs from six threads share one client. Each body, such as "3-7", is unique to its thread
// and round, and the server echoes it back, so 60 matches show that no reply went to the wrong
// request.
TEST_F(HttpClientTest, OneClientServesSeveralThreadsAtOnce) {
  server.on("POST", "/n", [](const test::LoggedRequest& r) { return Reply{.body = r.body}; });
  constexpr int THREADS = 6;
  constexpr int PER_THREAD = 10;
  std::atomic<int> matched{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < PER_THREAD; ++i) {
          Request req = get("/n");
          req.method = "POST";
          req.body = std::to_string(t) + "-" + std::to_string(i);
          const auto res = client.send(req);
          if (res && res->body == req.body) ++matched;
        }
      });
    }
  }
  EXPECT_EQ(matched.load(), THREADS * PER_THREAD);
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(THREADS * PER_THREAD));
}

// http_client() answers an expected holding a pointer to the client, or an error that streams
// directly into the failure message.
TEST(HttpClientFactory, BuildsTheApplicationClient) {
  FakeServer server;
  server.on("GET", "/", Reply{.body = "hi"});
  const auto client = http_client();
  ASSERT_TRUE(client.has_value()) << client.error();
  const auto res = (*client)->send(Request{.url = server.base_url() + "/"});
  ASSERT_TRUE(res.has_value()) << res.error().message;
  // The factory's client identifies itself with the application's own User-Agent text rather than
  // the bare default.
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "Zelvik-Desktop/0.1.17");
}

}  // namespace
}  // namespace quorvane::net
