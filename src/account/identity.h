#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"

// The site's answers about who is signed in.
namespace quorvane::account {

// The account check's answer, and `account` inside the token answer.
struct AccountInfo {
  std::string email;
  std::optional<std::string> battletag;  // absent or null
};

// The token answer.
struct Issued {
  std::string token;
  AccountInfo account;
};

// Both strict record readings: unknown members ignored; a repeated key, a wrong type or trailing
// text fail with the reader's error.
std::expected<AccountInfo, std::string> parse_identity(std::string_view body);
std::expected<Issued, std::string> parse_issued(std::string_view body);

// The code of an error answer: `error.code` when `error` is an object and `code` a text, else "".
std::string error_code_of(std::string_view body);

}  // namespace quorvane::account
