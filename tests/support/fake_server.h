#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::test {

// A request as the fake server received it. `path` and `query` are the raw request target split at
// the first '?', not percent-decoded, so tests see exactly what the client sent.
struct LoggedRequest {
  std::string method, path, query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Case-insensitive name, first match.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};  // waited before anything is sent
  // When non-zero the body is sent with chunked transfer coding (so without Content-Length) in
  // pieces of this size, `chunk_delay` apart: a slow or endless-looking download.
  std::size_t chunk_size = 0;
  std::chrono::milliseconds chunk_delay{0};
  // When non-empty, the body is these pieces instead, each written as one chunk of the chunked
  // transfer coding, `chunk_delay` apart: a stream cut exactly where a test wants it (`body` and
  // `chunk_size` are not used then).
  std::vector<std::string> chunks{};
  // With `chunks`: the connection is dropped after the last piece instead of the body ending.
  bool break_off = false;
};

// An HTTP server on 127.0.0.1 at an ephemeral port, serving from its own threads until it is
// destroyed. Routes are scripted per test; every request is logged. Waits (Reply::delay,
// chunk_delay) end early when the server stops, so a test never waits out a long delay on exit.
class FakeServer {
 public:
  // Port 0 takes an ephemeral port; a fixed one is for the hand-run fake site program.
  explicit FakeServer(int port = 0);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Scripts a route: method and exact raw path. The handler sees the logged request and may run
  // on any of the server's threads. A later call for the same route replaces the earlier script.
  // Unscripted routes answer 404; a HEAD request without a script of its own uses the GET one.
  void on(std::string method, std::string path, std::function<Reply(const LoggedRequest&)> handler);
  void on(std::string method, std::string path, Reply fixed);

  std::vector<LoggedRequest> requests() const;  // the log, in arrival order
  void clear_log();

  // Called, on a server thread, with each request that no script answers (it gets the 404), so a
  // hand-run program can say which route a client wanted.
  void on_unscripted(std::function<void(const LoggedRequest&)> observe);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::test
