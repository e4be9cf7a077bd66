#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "runtime/runtime.h"

// One site call of the Battle.net refresh: how it is sent, how its failure is classified, and the
// stop value that lets a rejected token or a request to wait end every later call of the refresh.
namespace quorvane::forever {

// Far above any real answer; a bigger body fails the call like a transport error.
inline constexpr std::size_t SITE_ANSWER_CAP = std::size_t{64} << 20;
inline constexpr std::chrono::milliseconds SITE_CALL_TIME_LIMIT{30000};

struct SiteFetchError {
  enum class Kind : std::uint8_t { SignedOut, TooMany, Missing, Other };
  Kind kind = Kind::Other;
  std::string text{};  // what went wrong; only for Other

  static SiteFetchError signed_out() { return {Kind::SignedOut}; }
  static SiteFetchError too_many() { return {Kind::TooMany}; }
  static SiteFetchError missing() { return {Kind::Missing}; }
  static SiteFetchError other(std::string text) { return {Kind::Other, std::move(text)}; }
  friend bool operator==(const SiteFetchError&, const SiteFetchError&) = default;
};

// "SignedOut", "TooMany", "Missing", or Other("…") with `"`, `\` and control characters escaped,
// so the text can never break the line it is written in.
std::string debug_text(const SiteFetchError& error);

// 401 SignedOut, 429 TooMany, 404 Missing; any other status Other("{context}: {status} {code}"),
// the code being the text at "error"."code" of a JSON body, or nothing.
SiteFetchError status_error(int status, std::string_view context, std::string_view body);

// Shared by every call of one refresh; each loop reads it before it sends anything.
class RefreshStop {
 public:
  static constexpr std::uint8_t NONE = 0;
  static constexpr std::uint8_t ASKED_TO_WAIT = 1;
  static constexpr std::uint8_t SIGNED_OUT = 2;

  std::uint8_t value() const { return value_.load(); }
  bool stopped() const { return value() != NONE; }

  // SignedOut wins over everything; TooMany only stops a refresh that is still running; Missing
  // leaves it be; Other is written as "forever {text}" and leaves it be.
  void record(const SiteFetchError& error);

 private:
  std::atomic<std::uint8_t> value_{NONE};
};

// Sends on the blocking pool with the time limit and the answer cap.
runtime::Task<std::expected<net::Response, net::Error>> send_site_call(
    runtime::Runtime& runtime, std::shared_ptr<net::HttpClient> client, net::Request request);

// One diagnostic line (base::write_diagnostic_line); callers escape the outside text they put in
// it.
void log_line(std::string_view line);

}  // namespace quorvane::forever
