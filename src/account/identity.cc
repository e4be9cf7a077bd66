/*
 * Reads the site's JSON answers into AccountInfo and Issued. parse_identity and parse_issued both
 * parse with base::parse_json's default options, then share identity_from for the object holding
 * email and battletag. Errors are short texts in the parser's style, passed up for the caller to
 * log.
 */
#include "account/identity.h"

#include "base/json.h"

namespace quorvane::account {

namespace {

using base::Value;

std::expected<AccountInfo, std::string> identity_from(const Value& v) {
  if (!v.is_map()) return std::unexpected("invalid type: expected an account object");
  AccountInfo info;
  const Value* email = v.get("email");
  if (!email) return std::unexpected("missing field `email`");
  if (!email->is_string()) return std::unexpected("invalid type for `email`, expected a string");
  info.email = email->as_string();
  // A missing or null battletag leaves the field empty. An empty string is kept here, and the
  // callers drop it.
  if (const Value* tag = v.get("battletag"); tag && !tag->is_null()) {
    if (!tag->is_string()) {
      return std::unexpected("invalid type for `battletag`, expected a string or null");
    }
    info.battletag = tag->as_string();
  }
  return info;
}

}  // namespace

std::expected<AccountInfo, std::string> parse_identity(std::string_view body) {
  auto doc = base::parse_json(body);
  if (!doc) return std::unexpected(doc.error());
  return identity_from(*doc);
}

std::expected<Issued, std::string> parse_issued(std::string_view body) {
  auto doc = base::parse_json(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_map()) return std::unexpected("invalid type: expected an object");
  Issued issued;
  const Value* token = doc->get("token");
  if (!token) return std::unexpected("missing field `token`");
  if (!token->is_string()) return std::unexpected("invalid type for `token`, expected a string");
  issued.token = token->as_string();
  const Value* account = doc->get("account");
  if (!account) return std::unexpected("missing field `account`");
  auto info = identity_from(*account);
  if (!info) return std::unexpected(info.error());
  issued.account = std::move(*info);
  return issued;
}

std::string error_code_of(std::string_view body) {
  // Any JSON will do here, so repeats are tolerated; a body that is not JSON has no code.
  auto doc = base::parse_json(body, {.duplicate_keys_last_wins = true});
  if (!doc) return "";
  const Value* error = doc->get("error");
  if (!error || !error->is_map()) return "";
  const base::String* code = error->get_string("code");
  return code ? std::string(*code) : "";
}

}  // namespace quorvane::account
