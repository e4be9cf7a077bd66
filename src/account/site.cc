/*
 * Resolves the site's base address once per process, derives an account key from the saved e-mail,
 * copies the saved account into session values, and builds bearer requests. A request gets the
 * token only after the joined address passes the origin and credentials check. `site_request` adds
 * the version header on top of `bearer_request`, and the `ApiSession` overload drops the account
 * key and forwards to it.
 */
#include "account/site.h"

#include <cstdlib>

#include "account/saved.h"
#include "base/crypto.h"
#include "base/text.h"
#include "base/utf8.h"
#include "net/url.h"

namespace quorvane::account {

namespace {
constexpr std::string_view INSECURE_TOKEN = "refused to send the sign-in token to this address";
}

std::string site_base_url_from(std::optional<std::string_view> env) {
  // A missing variable or one that is not valid UTF-8 falls back without being trimmed or parsed.
  if (!env || !base::is_valid_utf8(*env)) return std::string(BUILT_IN_SITE_URL);
  std::string url = base::trim_unicode_whitespace(*env);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Parsed, not prefix-tested: "http://localhost:@example.org" must not pass for a loopback host.
  if (auto accepted = net::check_override_url(url); accepted && *accepted == url) return url;
  // Reached both when the check refuses the address and when it accepts it but hands back a
  // different spelling, so only an exact match is used.
  return std::string(BUILT_IN_SITE_URL);
}

std::string site_base_url() {
  // A function-local static is initialised once, even when several threads call this first at the
  // same time.
  static const std::string url = [] {
    const char* env = std::getenv("QUORVANE_SITE_URL");
    return site_base_url_from(env ? std::optional<std::string_view>(env) : std::nullopt);
  }();
  return url;
}

std::string hashed_key(std::string_view text) {
  const auto digest = base::sha256(base::to_lower_unicode(base::trim_unicode_whitespace(text)));
  return base::hex_lower(std::span<const std::uint8_t>(digest.data(), 16));
}

std::optional<ApiSession> session_from_account(const Account& account) {
  auto saved = load_saved_account(account);
  // The saved file is read again on every call, so a sign-out is seen at the next call.
  if (!saved || !saved->battletag) return std::nullopt;
  return ApiSession{account.site_base_url, saved->token, account.client, hashed_key(saved->email)};
}

std::optional<SiteSession> api_session(const Account& account) {
  auto session = session_from_account(account);
  // Inherits the BattleTag requirement, because it is built from the full session.
  if (!session) return std::nullopt;
  return SiteSession{std::move(session->site), std::move(session->token),
                     std::move(session->client)};
}

bool may_carry_token(std::string_view site, std::string_view url) {
  const std::string origin = net::url_origin(url);
  // Two unparsable addresses would both give an empty origin and compare equal, so the empty check
  // must stay.
  return !origin.empty() && origin == net::url_origin(site) && net::may_send_credentials(url);
}

std::expected<net::Request, std::string> bearer_request(std::string_view site,
                                                        std::string_view token,
                                                        std::string_view method,
                                                        std::string_view path) {
  net::Request request;
  request.method = std::string(method);
  // The check below runs on the joined address, so whatever the path adds counts against the
  // origin.
  request.url = std::string(site) + std::string(path);
  // The refusal returns before any header holds the token.
  if (!may_carry_token(site, request.url)) return std::unexpected(std::string(INSECURE_TOKEN));
  request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  return request;
}

std::expected<net::Request, std::string> site_request(const SiteSession& session,
                                                      std::string_view method,
                                                      std::string_view path) {
  auto request = bearer_request(session.site, session.token, method, path);
  // The version header is added only to a request that passed the token check.
  if (request) request->headers.push_back({"X-Quorvane-Version", std::string(SITE_APP_VERSION)});
  return request;
}

std::expected<net::Request, std::string> site_request(const ApiSession& session,
                                                      std::string_view method,
                                                      std::string_view path) {
  return site_request(SiteSession{session.site, session.token, session.client}, method, path);
}

}  // namespace quorvane::account
