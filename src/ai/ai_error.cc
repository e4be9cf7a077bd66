/*
 * Turns a provider's failed HTTP answer into an AiError whose kind the overlay page acts on, and
 * writes such records as JSON. classify_http_error reads the code, type word, param and message
 * from the body's error object. classify_kind then picks the kind in a fixed precedence: the code
 * table first, then the type-word and message rules in order, then the HTTP status. Helpers also
 * read the request id from the headers and log network failures before answering a fixed sentence.
 */
#include "ai/ai_error.h"

#include <array>
#include <iostream>
#include <utility>

#include "ai/log_text.h"
#include "base/json.h"
#include "base/text.h"

namespace quorvane::ai {
namespace {

// A row of CODE_KINDS: an exact error code and the kind it forces.
struct CodeKind {
  std::string_view code;
  std::string_view kind;
};

// Codes that name the failure precisely win over everything else, even the HTTP status
// ("insufficient_quota" arrives with 429 but is a billing matter, not a rate limit).
constexpr std::array<CodeKind, 8> CODE_KINDS = {{
    {"insufficient_quota", "billing"},
    {"not_configured", "signin"},
    {"subscription_sharing_invalid_user", "signin"},
    {"subscription_sharing_user_unavailable", "unavailable"},
    {"subscription_sharing_usage_unavailable", "unavailable"},
    {"subscription_sharing_user_not_eligible", "noteligible"},
    {"subscription_sharing_usage_limit_exceeded", "limit"},
    {"subscription_sharing_unsupported_capability", "invalid"},
}};

// Absent text becomes a null value, so the key is still written.
base::Value optional_text(const std::optional<std::string>& text) {
  return text ? base::Value(*text) : base::Value();
}

// Only A to Z are folded, so bytes outside ASCII must match exactly. Texts of different length are
// never equal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Answers the first header whose name matches in any ASCII case, or nullptr. Later duplicates are
// ignored.
const std::string* find_header(const std::vector<net::Header>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equals_ignoring_ascii_case(header.name, name)) return &header.value;
  }
  return nullptr;
}

// Allows tab and 0x20 to 0x7E. Any other control byte, 0x7F, or a byte of 0x80 and up fails; an
// empty value passes.
bool is_header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The fallback when neither the code, the type word nor the message decided. Statuses not listed,
// 501 among them, give "other".
std::string_view kind_for_status(AiProvider provider, std::uint16_t status) {
  switch (status) {
    case 400:
    case 404:
    case 413:
    case 422:
      return "invalid";
    case 401:
      return "signin";
    case 402:
      return "billing";
    case 403:
      // The maker site answers 403 for its own reasons; only a provider's 403 means the key.
      return provider == AiProvider::ChatGpt ? "other" : "signin";
    case 429:
      return "limit";
    case 500:
    case 502:
    case 503:
    case 504:
    case 529:
      return "unavailable";
    default:
      return "other";
  }
}

// Codes must match a table row exactly, and type words are compared exactly, but messages are
// matched after lowercasing, so "CREDIT Balance" still finds "credit balance". The rules run top
// to bottom and the first hit wins: type "authentication_error" with the message "credit balance"
// gives "billing".
std::string_view classify_kind(AiProvider provider, std::uint16_t status,
                               const std::optional<std::string>& code,
                               const std::optional<std::string>& type_word,
                               const std::optional<std::string>& message) {
  if (code) {
    for (const auto& row : CODE_KINDS) {
      if (*code == row.code) return row.kind;
    }
  }
  const std::string lower_message = message ? base::to_lower_unicode(*message) : std::string();
  auto type_is = [&](std::string_view word) { return type_word && *type_word == word; };
  auto message_has = [&](std::string_view words) {
    return lower_message.find(words) != std::string::npos;
  };
  if (type_is("billing_error")) return "billing";
  if (message_has("credit balance")) return "billing";
  if (message_has("insufficient credits")) return "billing";
  if (type_is("UNAUTHENTICATED") || type_is("authentication_error")) return "signin";
  if (message_has("api key not valid")) return "signin";
  if (type_is("FAILED_PRECONDITION")) return "noteligible";
  if (message_has("location is not supported")) return "noteligible";
  return kind_for_status(provider, status);
}

}  // namespace

base::Value ai_error_to_value(const AiError& error) {
  base::Map map;
  map.append("kind", error.kind);
  map.append("status", error.status ? base::Value(static_cast<int>(*error.status)) : base::Value());
  map.append("code", optional_text(error.code));
  map.append("param", optional_text(error.param));
  map.append("message", error.message);
  map.append("requestId", optional_text(error.request_id));
  return base::Value(std::move(map));
}

AiError ai_error(std::string kind, std::string message) {
  return AiError{.kind = std::move(kind), .message = std::move(message)};
}

AiError network_error(AiProvider provider, std::string_view failure) {
  // The failure text goes only to the log, through log_text. The player sees a sentence naming the
  // provider.
  std::cerr << "request: " << log_text(failure) << '\n';
  return ai_error("network", "Can't reach " + std::string(display_name(provider)) +
                                 ". Check your internet connection.");
}

std::optional<std::string> request_id_header(const std::vector<net::Header>& headers) {
  const std::string* value = find_header(headers, "x-request-id");
  // Only a missing x-request-id falls back. One that is present but holds bad bytes gives none,
  // because value is no longer null here.
  if (value == nullptr) value = find_header(headers, "request-id");
  if (value == nullptr || !is_header_text(*value)) return std::nullopt;
  return *value;
}

std::optional<std::string> error_field_text(const base::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return std::string(value->as_string());
  if (value->is_int()) return std::to_string(value->as_int());
  return std::nullopt;
}

AiError classify_http_error(AiProvider provider, std::uint16_t status,
                            std::optional<std::string> request_id, std::string_view body) {
  std::optional<std::string> code;
  std::optional<std::string> type_word;
  std::optional<std::string> param;
  std::optional<std::string> message;

  // A body that is not whole JSON (HTML, empty, or text after the value) leaves every field empty.
  // The status alone then decides, and the message becomes "HTTP n".
  auto parsed = base::parse_json(body);
  if (parsed) {
    const base::Value* top = &*parsed;
    // Gemini wraps its error in a one-element array.
    if (top->is_list() && !top->as_list().empty()) top = &top->as_list().front();
    if (const base::Value* error = top->get("error"); error != nullptr && error->is_map()) {
      code = error_field_text(error->get("code"));
      type_word = error_field_text(error->get("type"));
      // An error object without a type member offers its status word instead, such as
      // "UNAUTHENTICATED".
      if (!type_word) type_word = error_field_text(error->get("status"));
      param = error_field_text(error->get("param"));
      message = error_field_text(error->get("message"));
    }
    // Also used when "error" is missing or is not a map. An integer detail becomes its digits.
    if (!message) message = error_field_text(top->get("detail"));
  }

  const std::string_view kind = classify_kind(provider, status, code, type_word, message);
  AiError record;
  record.kind = std::string(kind);
  record.message = message ? std::move(*message) : "HTTP " + std::to_string(status);
  // A code wins over the type word, so a numeric code 429 is kept as "429" and a status word
  // beside it is dropped.
  record.code = code ? std::move(code) : std::move(type_word);
  record.param = std::move(param);
  record.request_id = std::move(request_id);
  // Always the status passed in, whatever code the body names.
  record.status = status;
  return record;
}

}  // namespace quorvane::ai
