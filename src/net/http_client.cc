/*
 * Sends HTTP requests through libcurl, driving each transfer with a multi handle so a cancel flag
 * and a byte cap can end it early. perform checks the method, URL and headers, then takes a
 * multi/easy pair from a small per-client pool. It points the header, body and progress callbacks
 * at a Transfer on its own stack and loops over curl_multi_perform and curl_multi_poll until the
 * transfer ends or is stopped. The callbacks parse status lines and headers, enforce the cap and
 * record the first reason to stop in Transfer::abort, which then outranks any libcurl result. The
 * public send variants differ only in the cap, the head callback and where body chunks go, and
 * they share DNS and TLS session caches through a CURLSH whose locks live in the client.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>

namespace quorvane::net {
namespace {

// Maximum size_t, meaning "no cap"; parse_content_length also saturates to it, so an oversized
// length compares larger than any real cap.
constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();
// How long one wait for socket activity may last; also the cancel flag's polling interval.
constexpr int POLL_INTERVAL_MS = 100;
// Idle handles kept for reuse, each with the connections it holds open.
constexpr std::size_t MAX_IDLE_SESSIONS = 8;

// Deleters let unique_ptr call the matching libcurl free function, so every early return in
// perform and build_headers releases its handles and lists.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareDeleter {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, EasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, MultiDeleter>;
using CurlShare = std::unique_ptr<CURLSH, ShareDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, SlistDeleter>;

// Runs curl_global_init once per process, whichever thread gets there first, and hands every later
// caller the same stored result, so a failed start is reported again rather than retried.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// ASCII-only case folding, enough for header names; bytes outside A–Z compare as they are, and
// strings of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// Header lines arrive from libcurl with their CRLF still attached, so trimming CR and LF here also
// removes the line ending; an all-blank line becomes empty.
std::string_view trim_ows(std::string_view s) {
  const auto is_ows = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

// RFC 9110 token characters: what a method or a header name may consist of.
bool is_token(std::string_view s) {
  // An empty name or method is never a token.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // The unsigned cast makes control characters, space, DEL and every byte with the high bit set
    // fail here.
    if (b <= 0x20 || b >= 0x7F) return false;
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
  });
}

// A value with CR, LF or NUL would let the caller's data add headers of its own.
bool is_safe_header_value(std::string_view s) {
  // The explicit length of 3 keeps the NUL inside the set; a plain literal would end at it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Accepts only decimal digits after trimming, so "1234 " gives 1234 while "12a", "-1" or an empty
// value give nullopt. Each step is checked against (max - digit) / 10 first, so a length too long
// for size_t returns UNLIMITED instead of wrapping to a small number that would slip under the
// cap.
std::optional<std::size_t> parse_content_length(std::string_view text) {
  text = trim_ows(text);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (value > (UNLIMITED - digit) / 10) return UNLIMITED;  // saturates: larger than any cap
    value = value * 10 + digit;
  }
  return value;
}

// What one transfer collects and how it ends early. Callbacks run on the sending thread.
struct Transfer {
  // Inputs, set by perform before the transfer starts; the pointers refer to perform's arguments,
  // which stay alive while perform blocks.
  std::size_t max_bytes = UNLIMITED;
  const std::function<bool(std::string_view)>* on_chunk = nullptr;
  const std::function<bool(const Response&)>* on_head = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  bool head_request = false;

  // Filled by the callbacks as the response arrives. status is 0 until a status line is read, and
  // headers belong to the latest status line only.
  int status = 0;
  std::vector<Header> headers;
  bool headers_done = false;
  std::size_t received = 0;
  // Holds the first reason to stop; stop ignores later ones, so a cap hit is not overwritten by a
  // cancel that follows.
  std::optional<Error> abort;
  // libcurl writes its error text here, so the array must not move while the easy handle points at
  // it; perform resets the handle before the Transfer goes away.
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  // A relaxed load is enough: the flag only asks to stop, and nothing else is read through it.
  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
  void stop(ErrorKind kind, std::string message) {
    if (!abort) abort = Error{kind, std::move(message)};
  }
  void stop_too_large() {
    stop(ErrorKind::TooLarge,
         "response body is larger than " + std::to_string(max_bytes) + " bytes");
  }
};

// Called at the blank line that ends a header block. It runs on_head with a copy of the status and
// headers before any body byte, then stops early when Content-Length exceeds the cap; a refusal
// from on_head returns before the length test.
void finish_headers(Transfer& t) {
  // 1xx blocks also end with a blank line; leaving headers_done false lets the next status line
  // clear and refill the list.
  if (t.status < 200) return;  // an interim response; the real one follows
  t.headers_done = true;
  if (t.on_head != nullptr && *t.on_head) {
    Response head;
    head.status = t.status;
    head.headers = t.headers;
    if (!(*t.on_head)(head)) {
      t.stop(ErrorKind::Cancelled, "request cancelled");
      return;
    }
  }
  // HEAD, 204 and 304 responses may carry a Content-Length that describes no body here, so it must
  // not trip the cap. With no cap there is nothing to test.
  const bool has_body = !t.head_request && t.status != 204 && t.status != 304;
  if (!has_body || t.max_bytes == UNLIMITED) return;
  // Only the first Content-Length header counts: the loop ends at it whether or not it parses.
  // With a cap of 1000, "5000" stops with TooLarge, while "abc" parses to nothing and leaves the
  // body check in on_body as the only limit.
  for (const Header& h : t.headers) {
    if (!iequals(h.name, "Content-Length")) continue;
    const auto length = parse_content_length(h.value);
    if (length && *length > t.max_bytes) t.stop_too_large();
    break;
  }
}

// libcurl calls this once per header line, CRLF included. Returning anything but the full size
// makes libcurl abort the transfer, and perform then reports t.abort instead of libcurl's error.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  const std::string_view line(data, total);
  if (t.cancelled()) t.stop(ErrorKind::Cancelled, "request cancelled");
  if (t.abort) return 0;

  // Example: "HTTP/1.1 404 Not Found\r\n" gives 404 from the up to three digits after the first
  // space, and "HTTP/2 200" gives 200. A line with no space leaves status 0, and perform then
  // falls back to CURLINFO_RESPONSE_CODE.
  if (line.starts_with("HTTP/")) {
    // A new status line: an earlier one was interim (1xx), so its headers are dropped.
    t.headers.clear();
    t.headers_done = false;
    t.status = 0;
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      int code = 0;
      for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        code = code * 10 + (line[i] - '0');
      }
      t.status = code;
    }
  } else if (t.headers_done) {
    // Trailers of a chunked body; not kept.
  } else if (trim_ows(line).empty()) {
    // Any abort set inside finish_headers turns into a 0 return below.
    finish_headers(t);
  } else if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
    // Obsolete line folding continues the previous header's value.
    t.headers.back().value += ' ';
    // A folded line that comes before any header has nothing to extend and falls through to the
    // colon test instead.
    t.headers.back().value += trim_ows(line);
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    // Lines without a colon are dropped. Name and value are trimmed, so "Content-Type:
    // text/plain\r\n" is stored as Content-Type and text/plain.
    t.headers.push_back(Header{std::string(trim_ows(line.substr(0, colon))),
                               std::string(trim_ows(line.substr(colon + 1)))});
  }
  return t.abort ? 0 : total;
}

// Counts body bytes against the cap before passing them on, so a chunk that overflows never
// reaches on_chunk.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (t.cancelled()) t.stop(ErrorKind::Cancelled, "request cancelled");
  // Subtracting keeps received + total from overflowing, and received never exceeds max_bytes.
  // With a cap of 100, 90 received and a 20-byte chunk, 20 > 10 stops with TooLarge and the whole
  // chunk is dropped.
  if (!t.abort && total > t.max_bytes - t.received) t.stop_too_large();
  if (!t.abort) {
    t.received += total;
    if (t.on_chunk != nullptr && *t.on_chunk && !(*t.on_chunk)(std::string_view(data, total))) {
      t.stop(ErrorKind::Cancelled, "request cancelled");
    }
  }
  // CURL_WRITEFUNC_ERROR makes libcurl end the transfer at once.
  return t.abort ? CURL_WRITEFUNC_ERROR : total;
}

// Used only as a periodic check: libcurl calls it repeatedly during the transfer, and a non-zero
// return aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancelled()) t.stop(ErrorKind::Cancelled, "request cancelled");
  return t.abort ? 1 : 0;
}

// TLS handshake and certificate failures count as Connect. A scheme outside http and https, which
// CURLOPT_PROTOCOLS_STR rejects, counts as Refused.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return ErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::Refused;
    default:
      return ErrorKind::Other;
  }
}

// For a failed connect the OS errno gives text such as "Connection refused"; otherwise libcurl's
// own buffer is used, then its generic text for the code. Line breaks become spaces so the message
// stays one line, and the prefix shows whether the headers had already arrived.
std::string describe(CURL* easy, CURLcode code, const Transfer& t) {
  std::string detail;
  long os_errno = 0;
  if (code == CURLE_COULDNT_CONNECT &&
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
    detail = std::error_code(static_cast<int>(os_errno), std::generic_category()).message();
  } else if (t.error_buffer[0] != '\0') {
    detail = trim_ows(std::string_view(t.error_buffer.data()));
  } else {
    detail = curl_easy_strerror(code);
  }
  std::replace_if(
      detail.begin(), detail.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return (t.headers_done ? "error reading response body: " : "error sending request: ") + detail;
}

// Builds the header list; an invalid name or value refuses the request (the value is not echoed).
std::expected<CurlSlist, Error> build_headers(const Request& req, bool sends_body) {
  CurlSlist list;
  // curl_slist_append returns the new head, or null with the old list left intact. Releasing
  // before reset stops the unique_ptr from freeing the list it is about to own again.
  const auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  const auto has = [&](std::string_view name) {
    return std::any_of(req.headers.begin(), req.headers.end(),
                       [&](const Header& h) { return iequals(h.name, name); });
  };
  // Every header is checked before it reaches libcurl. A bad name is shown as "?" so unsafe bytes
  // never enter the message, and the value is never included.
  for (const Header& h : req.headers) {
    if (!is_token(h.name) || !is_safe_header_value(h.value)) {
      return std::unexpected(Error{ErrorKind::Other, "error building request: invalid header \"" +
                                                         (is_token(h.name) ? h.name : "?") + "\""});
    }
    // libcurl reads "Name:" as "remove this header" and "Name;" as "send it empty".
    if (!append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return std::unexpected(Error{ErrorKind::Other, "error building request: out of memory"});
    }
  }
  // libcurl would label every body as a form and wait for "100 Continue" on large ones.
  if (sends_body && !has("Content-Type") && !append("Content-Type:")) {
    return std::unexpected(Error{ErrorKind::Other, "error building request: out of memory"});
  }
  // An empty "Expect:" removes libcurl's own Expect header, just as "Content-Type:" does; a
  // caller's header of either name, matched without case, is sent as given instead.
  if (sends_body && !has("Expect") && !append("Expect:")) {
    return std::unexpected(Error{ErrorKind::Other, "error building request: out of memory"});
  }
  return list;
}

}  // namespace

// A linear scan that returns a copy of the first match, so the later values of a repeated header
// are not seen.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::string Response::status_text() const {
  const std::string phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? "<unknown status code>" : phrase);
}

// Unlisted codes fall to the empty string, which status_text replaces with its placeholder.
std::string reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

// One multi handle with its easy handle: the multi handle owns the connection cache, so reusing
// the pair reuses connections. libcurl does not support one connection cache shared by threads
// running at the same time, hence a pool of pairs rather than a shared cache; DNS and TLS sessions
// are shared through the CURLSH, which does support that.
struct Session {
  // Members are destroyed in reverse order, so the easy handle is freed before the multi handle
  // that holds the cached connections.
  CurlMulti multi;
  CurlEasy easy;
};

// Holds the client's options, the share with its locks and the pool of idle sessions; perform is
// the one path every public send takes.
struct HttpClient::Impl {
  ClientOptions options;
  // One mutex per kind of shared data, indexed by curl_lock_data, so DNS and TLS session lookups
  // do not wait on each other.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  CurlShare share;  // declared before the pool: idle handles refer to it and go first
  std::mutex pool_mutex;
  // Guarded by pool_mutex and never longer than MAX_IDLE_SESSIONS.
  std::vector<std::unique_ptr<Session>> idle;

  // Lock callbacks for the share, which receive the Impl given as CURLSHOPT_USERDATA. Shared and
  // exclusive requests take the same mutex.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
  }

  // Hands back the most recently returned pair (last in, first out) under the lock. Otherwise it
  // builds a new pair outside the lock and returns null if either libcurl handle cannot be made.
  std::unique_ptr<Session> take_session() {
    {
      std::lock_guard guard(pool_mutex);
      if (!idle.empty()) {
        auto session = std::move(idle.back());
        idle.pop_back();
        return session;
      }
    }
    auto session = std::make_unique<Session>();
    session->multi.reset(curl_multi_init());
    session->easy.reset(curl_easy_init());
    if (!session->multi || !session->easy) return nullptr;
    return session;
  }

  // When the pool is full, the session is destroyed as the parameter goes out of scope, closing
  // its connections.
  void give_back(std::unique_ptr<Session> session) {
    std::lock_guard guard(pool_mutex);
    if (idle.size() < MAX_IDLE_SESSIONS) idle.push_back(std::move(session));
  }

  std::expected<Response, Error> perform(const Request& req, std::size_t max_bytes,
                                         const std::function<bool(const Response&)>* on_head,
                                         const std::function<bool(std::string_view)>& on_chunk,
                                         const std::atomic<bool>* cancel);
};

std::expected<Response, Error> HttpClient::Impl::perform(
    const Request& req, std::size_t max_bytes, const std::function<bool(const Response&)>* on_head,
    const std::function<bool(std::string_view)>& on_chunk, const std::atomic<bool>* cancel) {
  // Refuses before touching libcurl: a method that is not a token, or a URL with a NUL, which
  // c_str would cut short.
  if (!is_token(req.method)) {
    return std::unexpected(Error{ErrorKind::Other, "error building request: invalid method"});
  }
  if (req.url.find('\0') != std::string::npos) {
    return std::unexpected(Error{ErrorKind::Other, "error building request: invalid url"});
  }
  // Examples: DELETE with an empty body sends none, while DELETE with a body, or POST with an
  // empty one, sends a body.
  const bool head = req.method == "HEAD";
  const bool sends_body = !head && (!req.body.empty() || req.method == "POST" ||
                                    req.method == "PUT" || req.method == "PATCH");
  auto headers = build_headers(req, sends_body);
  if (!headers) return std::unexpected(headers.error());

  if (global_init() != CURLE_OK) {
    return std::unexpected(Error{ErrorKind::Other, "error sending request: libcurl did not start"});
  }
  auto session = take_session();
  if (!session) {
    return std::unexpected(Error{ErrorKind::Other, "error sending request: out of memory"});
  }
  CURL* easy = session->easy.get();
  CURLM* multi = session->multi.get();
  // Clears options left on a reused handle by an earlier request; the connection cache in the
  // multi handle survives the reset.
  curl_easy_reset(easy);

  Transfer t;
  t.max_bytes = max_bytes;
  t.on_chunk = &on_chunk;
  t.on_head = on_head;
  t.cancel = cancel;
  t.head_request = head;

  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects come back as responses and are not followed. NOSIGNAL keeps libcurl from using
  // signals, which matters when handles run on several threads.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  // Clamped to at least 1 ms, because libcurl reads 0 as no limit.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, options.connect_timeout.count())));
  if (req.timeout) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, req.timeout->count())));
  }
  if (share) curl_easy_setopt(easy, CURLOPT_SHARE, share.get());
  // Every callback gets the same Transfer, which lives in this stack frame until the handle is
  // reset.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_buffer.data());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  // Progress has to be turned on for on_progress to run.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());
  if (head) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    // Setting the size keeps libcurl from measuring the body with strlen, which would stop at a
    // NUL inside it. POSTFIELDS does not copy the data, so req.body must stay unchanged until this
    // call returns.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    // Other methods reuse the POST body handling with their own verb put in its place.
    if (req.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // A non-GET method without a body swaps in its verb the same way.
    if (req.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  // On failure the session goes out of scope here and is freed rather than pooled.
  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
    return std::unexpected(
        Error{ErrorKind::Other, std::string("error sending request: ") + curl_multi_strerror(mc)});
  }
  // Drive the transfer ourselves rather than with curl_easy_perform, so the cancel flag is looked
  // at every POLL_INTERVAL_MS even while the peer sends nothing.
  CURLMcode multi_error = CURLM_OK;
  // Each round lets libcurl do the work that is ready, then sleeps until socket activity or
  // POLL_INTERVAL_MS. running drops to 0 once the transfer has ended, whether or not it succeeded.
  for (;;) {
    int running = 0;
    multi_error = curl_multi_perform(multi, &running);
    if (multi_error != CURLM_OK || running == 0) break;
    if (t.cancelled()) t.stop(ErrorKind::Cancelled, "request cancelled");
    // A stop set by a callback also ends the loop, without waiting for libcurl to act on it.
    if (t.abort) break;
    multi_error = curl_multi_poll(multi, nullptr, 0, POLL_INTERVAL_MS, nullptr);
    if (multi_error != CURLM_OK) break;
  }
  std::optional<CURLcode> result;
  int pending = 0;
  // Drains every message, and only a DONE for this easy handle sets the result. After an early
  // break there may be none, leaving result empty.
  while (CURLMsg* msg = curl_multi_info_read(multi, &pending)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
  }
  curl_multi_remove_handle(multi, easy);
  long response_code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response_code);
  std::string error_text;
  // Taken before the handle is reset and returned to the pool, where another thread may reuse it.
  if (result && *result != CURLE_OK && !t.abort) error_text = describe(easy, *result, t);
  // Drop every pointer into this call's stack (error buffer, header list, callback data) before
  // the handle waits in the pool. A multi error leaves the pair suspect, so it is not reused.
  curl_easy_reset(easy);
  if (multi_error == CURLM_OK) give_back(std::move(session));

  // A stop of our own wins over everything, since libcurl then reports only a write or callback
  // error. A multi failure comes next, then a missing result, then libcurl's own error.
  if (t.abort) return std::unexpected(*t.abort);
  if (multi_error != CURLM_OK) {
    return std::unexpected(Error{ErrorKind::Other, std::string("error sending request: ") +
                                                       curl_multi_strerror(multi_error)});
  }
  if (!result) {
    return std::unexpected(Error{ErrorKind::Other, "error sending request: transfer did not end"});
  }
  if (*result != CURLE_OK) return std::unexpected(Error{kind_of(*result), error_text});

  Response response;
  // The parsed status comes first; CURLINFO_RESPONSE_CODE covers a status line this parser could
  // not read.
  response.status = t.status != 0 ? t.status : static_cast<int>(response_code);
  response.headers = std::move(t.headers);
  return response;
}

HttpClient::HttpClient(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (global_init() != CURLE_OK) return;  // every request then reports the failure
  // Without a share the client still works, only without shared DNS and TLS session caches.
  impl_->share.reset(curl_share_init());
  if (impl_->share) {
    CURLSH* sh = impl_->share.get();
    // USERDATA is the Impl, which keeps one address behind impl_ for the client's lifetime, so the
    // lock callbacks always find its mutexes.
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(sh, CURLSHOPT_USERDATA, impl_.get());
    // Only DNS and TLS sessions are shared; connections stay inside each session.
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpClient::~HttpClient() = default;

// The whole body is gathered in memory with no cap and no cancel flag, so only libcurl errors or
// the request's timeout end it early.
std::expected<Response, Error> HttpClient::send(const Request& req) const {
  std::string body;
  const std::function<bool(std::string_view)> append = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  auto response = impl_->perform(req, UNLIMITED, nullptr, append, nullptr);
  if (response) response->body = std::move(body);
  return response;
}

std::expected<Response, Error> HttpClient::send_streamed(
    const Request& req, std::size_t max_bytes,
    const std::function<bool(std::string_view)>& on_chunk, const std::atomic<bool>* cancel) const {
  // Chunks go straight to the caller, so the Response keeps its default empty body.
  return impl_->perform(req, max_bytes, nullptr, on_chunk, cancel);
}

std::expected<Response, Error> HttpClient::send_streamed_with_head(
    const Request& req, std::size_t max_bytes, const std::function<bool(const Response&)>& on_head,
    const std::function<bool(std::string_view)>& on_chunk, const std::atomic<bool>* cancel) const {
  return impl_->perform(req, max_bytes, &on_head, on_chunk, cancel);
}

// Like send, but capped and cancellable; a TooLarge or Cancelled result throws away what was
// gathered.
std::expected<Response, Error> HttpClient::send_capped(const Request& req, std::size_t max_bytes,
                                                       const std::atomic<bool>* cancel) const {
  std::string body;
  const std::function<bool(std::string_view)> append = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  auto response = impl_->perform(req, max_bytes, nullptr, append, cancel);
  if (response) response->body = std::move(body);
  return response;
}

// Checks that libcurl can start before building the client, so a start failure shows up here as
// text rather than on every request.
std::expected<std::shared_ptr<HttpClient>, std::string> http_client() {
  if (const CURLcode code = global_init(); code != CURLE_OK) {
    return std::unexpected(std::string("http client: ") + curl_easy_strerror(code));
  }
  return std::make_shared<HttpClient>(ClientOptions{});
}

}  // namespace quorvane::net
