#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::net {

inline constexpr std::string_view USER_AGENT = "Zelvik-Desktop/0.1.17";

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url{};
  std::vector<Header> headers{};
  std::string body{};  // sent when non-empty or method is POST/PUT/PATCH
  std::optional<std::chrono::milliseconds>
      timeout{};  // whole exchange, body included; none = no limit
};

struct Response {
  int status = 0;
  std::vector<Header> headers{};  // as received, names as sent by the server
  std::string body{};

  // Case-insensitive name, first match.
  std::optional<std::string> header(std::string_view name) const;
  // "500 Internal Server Error"; "599 <unknown status code>" for a code without a phrase.
  std::string status_text() const;
  bool success() const { return status >= 200 && status <= 299; }
};

enum class ErrorKind {
  Connect,
  Timeout,
  Cancelled,
  TooLarge,
  Refused /* url refused by policy */,
  Other
};

// `message` is one lower-case line, e.g. "error sending request: Connection refused". It never
// holds header values.
struct Error {
  ErrorKind kind;
  std::string message;
};

// "Internal Server Error" for 500; "" when the code has no registered phrase.
std::string reason_phrase(int status);

struct ClientOptions {
  std::string user_agent{USER_AGENT};
  std::chrono::milliseconds connect_timeout{15000};
};

// A blocking HTTP/1.1 and HTTP/2 client over libcurl, for http and https only. Requests block the
// calling thread, so callers run them on the runtime's blocking pool; one client may be used from
// several threads at once. Each client keeps its own connections (and shares DNS and TLS session
// caches between its requests), so two clients never share a connection pool.
//
// Redirects are never followed: a 3xx comes back as the response. A caller that follows one itself
// must decide per hop whether the target is acceptable and must not carry credentials to another
// origin (see may_send_credentials and url_origin in "net/url.h").
class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole body, however large.
  std::expected<Response, Error> send(const Request& req) const;

  // Streams the body to `on_chunk` (returning false stops the transfer: Cancelled). More than
  // `max_bytes` of body, or a Content-Length announcing more, aborts with TooLarge before the
  // excess reaches `on_chunk`. `cancel` (may be null) is polled at least every 100 ms and aborts
  // with Cancelled. The returned Response has an empty body.
  std::expected<Response, Error> send_streamed(
      const Request& req, std::size_t max_bytes,
      const std::function<bool(std::string_view)>& on_chunk,
      const std::atomic<bool>* cancel = nullptr) const;

  // send_streamed with a look at the response before its body: `on_head` gets the final
  // response's status and headers (its body empty) as soon as they are in, before any body byte
  // reaches `on_chunk` and before the Content-Length test against `max_bytes`; returning false
  // stops the transfer (Cancelled). A caller that must answer by the status or the declared length
  // decides there, without reading a body it does not want.
  std::expected<Response, Error> send_streamed_with_head(
      const Request& req, std::size_t max_bytes,
      const std::function<bool(const Response&)>& on_head,
      const std::function<bool(std::string_view)>& on_chunk,
      const std::atomic<bool>* cancel = nullptr) const;

  // send_streamed into the Response's body.
  std::expected<Response, Error> send_capped(const Request& req, std::size_t max_bytes,
                                             const std::atomic<bool>* cancel = nullptr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The application's client: USER_AGENT and a 15-second connect time-out, no overall time-out
// (each request sets its own). Each call builds a new client with its own connections.
std::expected<std::shared_ptr<HttpClient>, std::string> http_client();

}  // namespace quorvane::net
