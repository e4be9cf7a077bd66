/*
 * Serves the loopback end of a browser sign-in. handoff_bind opens the listener, and
 * handoff_wait_for_callback then accepts connections one at a time. Each request is read within a
 * byte and time bound, decoded lossily as UTF-8 and split to find its target, and is answered
 * either by handing back the decoded query with the socket still open, or with a 404 followed by a
 * close. The caller then passes that socket to handoff_answer_browser, which writes the page and
 * closes it. PKCE and state token helpers, and thin wrappers over the sign-in CancelSlot, complete
 * the flow.
 */
#include "handoff/handoff.h"

#include <curl/curl.h>

#include <asio/experimental/as_tuple.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "base/crypto.h"
#include "base/text.h"
#include "base/utf8.h"

namespace quorvane::handoff {
namespace {

using asio::ip::tcp;

// Zero length and Connection: close let the client read until the close.
constexpr std::string_view NOT_FOUND =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The page is assembled as HEAD, title, STYLE, title, MIDDLE, message, TAIL, so the title fills
// both the <title> and the <h1>.
constexpr std::string_view PAGE_HEAD =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
constexpr std::string_view PAGE_STYLE =
    "</title><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><style>"
    "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#13110e;"
    "color:#efe8da;font:16px/1.5 -apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif}"
    "main{text-align:center;padding:32px}h1{font-size:24px;margin:0 0 8px;color:#f3cd72}"
    "p{margin:0;color:#b3aa9a}</style></head><body><main><h1>";
constexpr std::string_view PAGE_MIDDLE = "</h1><p>";
constexpr std::string_view PAGE_TAIL = "</p></main></body></html>";

// Each deleter releases libcurl memory with the matching libcurl call.
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

// Open, bind and listen each run only if the step before succeeded, and the first error's message
// is returned.
std::expected<tcp::acceptor, std::string> bind_loopback(const asio::any_io_executor& executor,
                                                        std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  asio::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  return acceptor;
}

// Returns -1 for a non-hex byte; callers check for this before using the value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' becomes a space and '%' followed by two hex digits becomes that byte; any other byte is
// kept, including a '%' with bad digits, so "%zz" stays "%zz".
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      // Skips the two digits; the loop's ++i then moves past the second one.
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Decoding runs only after every byte is joined, so escapes such as %e2%82%ac combine into one
  // character.
  return base::decode_utf8_lossy(bytes);
}

// The second white-space separated piece of the first line, if any.
std::optional<std::string> request_target(const std::string& request) {
  std::string_view first_line(request);
  first_line = first_line.substr(0, first_line.find('\n'));
  std::size_t piece = 0;
  std::size_t i = 0;
  // Unicode white space: ASCII space and controls plus the multi-byte ones, which the lossy
  // decoding may have produced anywhere in the line.
  auto is_space_at = [&](std::size_t at, std::size_t& len) {
    const unsigned char c = static_cast<unsigned char>(first_line[at]);
    if (c < 0x80) {
      len = 1;
      return base::is_unicode_whitespace(c);
    }
    char32_t cp = 0;
    // The lead byte sets the sequence length: 0xF0 and above means 4, 0xE0 and above means 3,
    // anything else 2.
    len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // A sequence cut off by the end of the line is counted as a single byte that is not white
    // space.
    if (at + len > first_line.size()) {
      len = 1;
      return false;
    }
    // Example: E3 80 80 gives 0x3, then 0xC0, then 0x3000 (ideographic space).
    cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(first_line[at + k]) & 0x3F);
    }
    return base::is_unicode_whitespace(cp);
  };
  while (i < first_line.size()) {
    std::size_t len = 1;
    while (i < first_line.size() && is_space_at(i, len)) i += len;
    if (i >= first_line.size()) break;
    const std::size_t start = i;
    while (i < first_line.size() && !is_space_at(i, len)) i += len;
    // Example: "GET /auth/callback?x=1 HTTP/1.1" gives "/auth/callback?x=1"; a line holding only
    // "GET" has no second piece, gets nullopt and is answered 404.
    if (++piece == 2) return std::string(first_line.substr(start, i - start));
  }
  return std::nullopt;
}

std::expected<std::string, std::string> raw_query_of(const std::string& target) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return std::unexpected("out of memory");
  // The target is only a path, so a fixed origin is put in front for libcurl to parse it as a full
  // URL.
  const std::string text = "http://127.0.0.1" + target;
  // c_str() would end the text at a NUL byte, so such a target is rejected rather than parsed in
  // shortened form.
  if (text.find('\0') != std::string::npos) return std::unexpected("invalid URL: NUL byte");
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(curl_url_strerror(rc));
  }
  char* raw = nullptr;
  // A target with no '?' gives an empty string and so an empty query map.
  if (curl_url_get(url.get(), CURLUPART_QUERY, &raw, 0) != CURLUE_OK || raw == nullptr) {
    return std::string();
  }
  // owner frees the libcurl string after it has been copied into the return value.
  std::unique_ptr<char, CurlFree> owner(raw);
  return std::string(raw);
}

bool has_header_end(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos;
}

runtime::Task<std::tuple<asio::error_code, std::size_t>> read_some(tcp::socket& socket,
                                                                   asio::mutable_buffer into) {
  co_return co_await socket.async_read_some(into,
                                            asio::experimental::as_tuple(asio::use_awaitable));
}

// Reads until the header block ends, the buffer is full, the peer stops, or time runs out.
// Failures just end the request with what arrived.
runtime::Task<std::string> read_request(tcp::socket& socket, runtime::Clock& clock) {
  // A fixed-size buffer caps a request at MAX_REQUEST_BYTES; a longer request is cut there.
  std::string buffer(MAX_REQUEST_BYTES, '\0');
  std::size_t used = 0;
  const auto deadline = clock.now() + REQUEST_TIME_LIMIT;
  while (used < buffer.size()) {
    // Recomputed on each pass, so all the reads together stay within REQUEST_TIME_LIMIT.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    if (left.count() <= 0) break;
    // A signal nobody fires: the race is only against the time left.
    auto read = co_await runtime::race(
        read_some(socket, asio::buffer(buffer.data() + used, buffer.size() - used)),
        runtime::CancelSignal(), clock, left);
    // A race that ran out of time ends the request with whatever bytes arrived.
    if (read.end != runtime::RaceEnd::Done) break;
    auto [error, n] = *read.value;
    // Cancellation of the whole wait is rethrown rather than treated as a short request.
    if (error == asio::error::operation_aborted) throw asio::system_error(error);
    used += n;
    // The bytes from a read that failed have already been counted above.
    if (error || n == 0) break;
    // Searches everything received so far, so a header end split across two reads is still found.
    if (has_header_end(std::string_view(buffer).substr(0, used))) break;
  }
  // A silent peer leaves this empty, which means no target and therefore a 404.
  buffer.resize(used);
  co_return buffer;
}

// Errors are ignored because the peer may already be gone.
void close_quietly(tcp::socket& socket) {
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

std::expected<std::uint16_t, std::string> Listener::port() const {
  asio::error_code ec;
  const auto endpoint = acceptor_.local_endpoint(ec);
  if (ec) return std::unexpected(ec.message());
  return endpoint.port();
}

std::expected<Listener, std::string> handoff_bind(const asio::any_io_executor& executor,
                                                  std::uint16_t preferred_port) {
  // Any failure on the preferred port falls through to port 0, which lets the system choose.
  if (auto preferred = bind_loopback(executor, preferred_port)) {
    return Listener(std::move(*preferred));
  }
  auto any = bind_loopback(executor, 0);
  if (!any) return std::unexpected(any.error());
  return Listener(std::move(*any));
}

std::string random_url_token(std::size_t n) {
  // Unpadded base64url: 32 bytes give 43 characters and 64 bytes give 86.
  return base::base64url_encode(base::random_bytes(n));
}

std::string pkce_challenge(std::string_view verifier) {
  // S256: base64url of the SHA-256 of the verifier text.
  const auto digest = base::sha256(verifier);
  return base::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::map<std::string, std::string> decode_query(std::string_view query) {
  std::map<std::string, std::string> pairs;
  std::size_t start = 0;
  // The <= also visits a final empty piece; empty pieces from "&&" or a trailing '&' are skipped.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      // With no '=', substr(0, npos) makes the whole piece the key and the value is empty.
      std::string key = form_decode(piece.substr(0, eq));
      std::string value =
          eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
      // A later duplicate replaces an earlier one, so "a=1&a=2" yields a=2.
      pairs.insert_or_assign(std::move(key), std::move(value));
    }
    start = end + 1;
  }
  return pairs;
}

runtime::Task<std::expected<Callback, std::string>> handoff_wait_for_callback(
    Listener& listener, runtime::Clock& clock) {
  for (;;) {
    auto [accept_error, socket] = co_await listener.acceptor().async_accept(
        asio::experimental::as_tuple(asio::use_awaitable));
    // A wait that lost its race ends as cancelled, not as a failure to report.
    if (accept_error == asio::error::operation_aborted) throw asio::system_error(accept_error);
    if (accept_error) co_return std::unexpected(accept_error.message());

    // Bound to 127.0.0.1 already; a connection from any other loopback address is not the
    // browser we sent there.
    asio::error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error);
    if (peer_error || peer.address() != asio::ip::address_v4::loopback()) {
      close_quietly(socket);
      continue;
    }

    // Decoded before parsing so that request_target always works on UTF-8 text.
    const std::string request = base::decode_utf8_lossy(co_await read_request(socket, clock));
    const auto target = request_target(request);
    // A prefix test under any method: "/auth/callbackXYZ" counts as the callback, "/auth/callbac"
    // does not.
    if (target && target->starts_with(CALLBACK_PATH)) {
      auto query = raw_query_of(*target);
      if (!query) {
        close_quietly(socket);
        co_return std::unexpected(query.error());
      }
      // The socket is moved out while still open, for handoff_answer_browser.
      co_return Callback{decode_query(*query), std::move(socket)};
    }
    // Write errors are only captured by as_tuple; the socket is closed and the loop waits for the
    // next connection.
    co_await asio::async_write(socket, asio::buffer(NOT_FOUND),
                               asio::experimental::as_tuple(asio::use_awaitable));
    close_quietly(socket);
  }
}

runtime::Task<void> handoff_answer_browser(asio::ip::tcp::socket& connection,
                                           std::string_view title, std::string_view message) {
  std::string page;
  page.append(PAGE_HEAD).append(title).append(PAGE_STYLE).append(title).append(PAGE_MIDDLE);
  page.append(message).append(PAGE_TAIL);
  std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: "
      "no-store\r\nContent-Length: ";
  // Content-Length is the page's size in bytes.
  response.append(std::to_string(page.size())).append("\r\nConnection: close\r\n\r\n");
  response.append(page);
  co_await asio::async_write(connection, asio::buffer(response),
                             asio::experimental::as_tuple(asio::use_awaitable));
  close_quietly(connection);
}

runtime::CancelSignal arm_sign_in_cancel(runtime::CancelSlot& slot) {
  return slot.install();
}

void disarm_sign_in_cancel(runtime::CancelSlot& slot, const runtime::CancelSignal& mine) {
  slot.clear_if(mine);
}

void cancel_pending_sign_in(runtime::CancelSlot& slot) {
  slot.fire_and_clear();
}

}  // namespace quorvane::handoff
