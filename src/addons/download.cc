/*
 * Downloads a piece of known size by wrapping AddonsClient::get in two callbacks. on_head refuses
 * a failed status, a final address outside the rule, or a declared length other than the expected
 * one. Only after those checks pass does it reserve the body. on_chunk appends pieces and stops
 * the transfer as soon as they would pass the expected size. A text set by either callback takes
 * precedence over the transport error that stopping causes. bytes_match then checks the exact size
 * and the SHA-256 of the result.
 */
#include "addons/download.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "base/crypto.h"
#include "base/text.h"

namespace quorvane::addons {
namespace {

// 600000 ms, ten minutes, for the whole exchange, all redirects included.
constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{600'000};

// Trims only spaces and tabs, the white space HTTP allows around a header value.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A Content-Length's value when it is a plain decimal number that fits 64 bits.
std::optional<std::uint64_t> declared_length(std::string_view text) {
  // The maximum 64-bit value has 20 digits, so longer text cannot fit. The per-digit check catches
  // the rest: for "18446744073709551616", the last step has value 1844674407370955161, which
  // exceeds (max - 6) / 10 = 1844674407370955160, so the result is nullopt.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

char lower(char c) {
  // Lowers ASCII letters only, regardless of locale.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::expected<std::string, std::string> download_capped(const AddonsClient& client,
                                                        std::string_view url,
                                                        std::uint64_t expected, std::uint64_t cap) {
  // Every refusal here happens before any request. The size_t bound lets the expected size serve
  // as a reserve size and a body limit.
  if (!client.allows(url) || cap < expected || expected > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected("download not allowed");
  }
  const auto wanted = static_cast<std::size_t>(expected);
  std::string body;
  std::optional<std::string> failure;
  const AddonsClient::OnHead on_head = [&](const net::Response& head, std::string_view final_url) {
    if (!head.success()) {
      failure = "download: " + head.status_text();
      return false;
    }
    if (!client.allows(final_url)) {
      failure = "download ended at " + std::string(final_url);
      return false;
    }
    // Without a Content-Length nothing is checked here, and on_chunk's limit alone bounds the
    // body. A non-numeric value becomes nullopt, which never equals expected, so it fails.
    if (auto length = head.header("Content-Length")) {
      const std::string_view written = trim_ows(*length);
      if (declared_length(written) != expected) {
        failure =
            "download is " + std::string(written) + " bytes, expected " + std::to_string(expected);
        return false;
      }
    }
    // Reserved only now, once the answer is the one expected.
    body.reserve(wanted);
    return true;
  };
  const AddonsClient::OnChunk on_chunk = [&](std::string_view piece) {
    // Compares against the space left rather than adding to body.size(), so the test cannot
    // overflow and the body never grows past wanted.
    if (piece.size() > wanted - body.size()) {
      failure = "download is larger than " + std::to_string(expected) + " bytes";
      return false;
    }
    body.append(piece);
    return true;
  };
  // The transport's own limit is set to the largest size_t, so on_chunk is what enforces the
  // expected size.
  auto response = client.get(std::string(url), DOWNLOAD_TIMEOUT,
                             std::numeric_limits<std::size_t>::max(), on_head, on_chunk);
  // A callback that returned false also makes get fail, so the callback's text is checked first as
  // the more specific one.
  if (failure) return std::unexpected(std::move(*failure));
  if (!response) return std::unexpected("download: " + response.error().message);
  return body;
}

bool bytes_match(std::string_view bytes, std::uint64_t size, std::string_view digest) {
  // Checking the length first skips hashing a body of the wrong size, such as a short answer.
  if (bytes.size() != size) return false;
  const std::string actual = base::sha256_hex(bytes);
  const std::string wanted = base::trim_unicode_whitespace(digest);
  // The sizes are compared first, so std::equal never reads past wanted. Each wanted character is
  // lowered before the comparison, so a digest written in upper case also matches.
  return wanted.size() == actual.size() && std::equal(actual.begin(), actual.end(), wanted.begin(),
                                                      [](char a, char w) { return a == lower(w); });
}

}  // namespace quorvane::addons
