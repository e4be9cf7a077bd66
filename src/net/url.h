#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::net {

// Checks an address override taken from the environment (QUORVANE_SITE_URL, QUORVANE_UPDATE_URL,
// QUORVANE_ADDONS_URL, ZELVIK_SITE_URL). White space (ASCII and Unicode) is trimmed from both ends,
// then the text must parse as a URL and be either "https://" with a non-empty host, or "http://"
// whose host is exactly "localhost" or "127.0.0.1" with an explicit port and no user info. The
// scheme is compared as written, so "HTTPS://..." is refused. Parsing matters: a prefix test would
// let "http://localhost:@example.org" through to example.org. Answers the trimmed text, otherwise
// unchanged, or none when refused.
std::optional<std::string> check_override_url(std::string_view raw);

// True for an http URL whose host is localhost, 127.0.0.1 or [::1].
bool is_loopback_http(std::string_view url);

// Whether a bearer token or key may travel with a request to `url`: https, or plain http to a
// loopback host. Callers attach credentials only when this holds. The client never follows
// redirects; a caller that follows one itself must drop the credentials unless
// url_origin(next) == url_origin(first). Header values are never logged.
bool may_send_credentials(std::string_view url);

// "scheme://host[:port]", lower-cased, with the port left out when it is the scheme's default, so
// two URLs of the same origin compare equal. "" when the text does not parse or has no host.
std::string url_origin(std::string_view url);

// What libcurl makes of a URL: the parts a request to it would use.
struct UrlParts {
  std::string scheme;               // lower-case
  std::string host;                 // as written; IPv6 literals keep their brackets
  std::optional<std::string> port;  // only when written out
  bool has_user = false;
  bool has_password = false;
};
// None when libcurl would not take the text as an absolute http(s) or other supported URL.
std::optional<UrlParts> url_parts(std::string_view url);

// `reference` (a redirect's Location: absolute, scheme-relative, absolute-path or relative)
// resolved against the absolute URL `base`, as the absolute text libcurl would request; none when
// either does not parse. Dot segments are removed.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// Percent-encodes every byte but the unreserved characters (A-Z a-z 0-9 - . _ ~), upper-case hex.
std::string url_encode_component(std::string_view text);

}  // namespace quorvane::net
