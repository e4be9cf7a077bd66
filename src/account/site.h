#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_state.h"
#include "net/http_client.h"

// The product site's base address, the requests made to it, and the key that names an account.
namespace quorvane::account {

inline constexpr std::string_view SITE_HOST = "quorvane.app";
// The downloads host: a one-label sub-domain of the site that serves the add-on manifest, the
// collector's documents and the update descriptions.
inline constexpr std::string_view DOWNLOADS_HOST = "downloads.quorvane.app";
inline constexpr std::string_view BUILT_IN_SITE_URL = "https://quorvane.app";
// Sent as "X-Quorvane-Version" by `site_request`; the application's version number.
inline constexpr std::string_view SITE_APP_VERSION = "0.1.17";

// QUORVANE_SITE_URL (trimmed, trailing "/" removed) when it is an https address or an http one on
// localhost/127.0.0.1 with a port, parsed rather than prefix-tested; otherwise the built-in one.
std::string site_base_url_from(std::optional<std::string_view> env);
// Computed once per process, on first use, from the environment at that moment.
std::string site_base_url();

// 32 lower-case hex digits: the first half of SHA-256 over the trimmed, Unicode-lower-cased text.
std::string hashed_key(std::string_view text);

// What one site call needs, copied out of the Account state just before the call.
struct ApiSession {
  std::string site;
  std::string token;
  std::shared_ptr<net::HttpClient> client;
  std::string account_key;  // hashed_key of the saved e-mail address
};

// The same without the account key.
struct SiteSession {
  std::string site;
  std::string token;
  std::shared_ptr<net::HttpClient> client;
};

// None without a signed-in account that has a BattleTag; nothing is logged.
std::optional<ApiSession> session_from_account(const Account& account);
std::optional<SiteSession> api_session(const Account& account);

// Whether `token` may ride on a request to `url` for the site at `site`: the same origin as the
// site, and https or plain http to a loopback host. Every bearer request checks this first.
bool may_carry_token(std::string_view site, std::string_view url);

// An unsent request to site + path with the bearer token and the version header. Refused (the
// caller treats it like a request that could not be sent) when the token may not travel there.
std::expected<net::Request, std::string> site_request(const SiteSession& session,
                                                      std::string_view method,
                                                      std::string_view path);
std::expected<net::Request, std::string> site_request(const ApiSession& session,
                                                      std::string_view method,
                                                      std::string_view path);

// A request to site + path carrying `token` as bearer and no version header (the account calls).
std::expected<net::Request, std::string> bearer_request(std::string_view site,
                                                        std::string_view token,
                                                        std::string_view method,
                                                        std::string_view path);

}  // namespace quorvane::account
