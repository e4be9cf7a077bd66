#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/providers.h"
#include "base/value.h"
#include "net/http_client.h"

namespace quorvane::ai {

// The structured failure of the provider-facing commands, so the overlay page can tell a bad key
// from a spent quota, an outage or a cancelled answer. `kind` is one of "unavailable", "network",
// "signin", "billing", "limit", "noteligible", "invalid", "other", "cancelled".
struct AiError {
  std::string kind{};
  std::string message{};
  std::optional<std::string> code{};
  std::optional<std::string> param{};
  std::optional<std::string> request_id{};
  std::optional<std::uint16_t> status{};

  friend bool operator==(const AiError&, const AiError&) = default;
};

// {"kind","status","code","param","message","requestId"}, every key present, absent fields null.
base::Value ai_error_to_value(const AiError& error);

AiError ai_error(std::string kind, std::string message);

// Writes the failure to standard error (it may name the address, never a credential) and answers
// the player's sentence.
AiError network_error(AiProvider provider, std::string_view failure);

// "x-request-id", else "request-id"; the first one present decides. A value with a byte outside
// tab and printable ASCII gives none.
std::optional<std::string> request_id_header(const std::vector<net::Header>& headers);

// The record for a provider answer whose status is not 2xx; never fails, whatever the body holds.
AiError classify_http_error(AiProvider provider, std::uint16_t status,
                            std::optional<std::string> request_id, std::string_view body);

// A text field of a provider's error object: a string as is, an integer as its digits; any other
// kind, or nullptr for an absent member, gives none.
std::optional<std::string> error_field_text(const base::Value* value);

}  // namespace quorvane::ai
