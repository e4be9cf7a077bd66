/*
 * Builds the manifest addresses from the shared host names and chooses between them, honouring an
 * environment override only when net::check_override_url accepts it.
 */
#include "addons/manifest_url.h"

#include <cstdlib>

#include "account/site.h"
#include "net/url.h"

namespace quorvane::addons {

std::string default_manifest_url() {
  return "https://" + std::string(account::DOWNLOADS_HOST) + "/addons/manifest.json";
}

std::string fallback_manifest_url() {
  return "https://" + std::string(account::SITE_HOST) + "/api/app/addons";
}

std::string manifest_url_from(std::optional<std::string_view> env) {
  if (env) {
    if (auto accepted = net::check_override_url(*env)) return std::move(*accepted);
  }
  return default_manifest_url();
}

const std::string& manifest_url() {
  // Initialized once, thread-safely, on the first call; later changes to the environment are not
  // seen.
  static const std::string url = [] {
    const char* env = std::getenv("QUORVANE_ADDONS_URL");
    return manifest_url_from(env ? std::optional<std::string_view>(env) : std::nullopt);
  }();
  return url;
}

std::string loopback_origin_of(std::string_view manifest_address) {
  constexpr std::string_view HTTP = "http://";
  if (!manifest_address.starts_with(HTTP)) return {};
  const auto accepted = net::check_override_url(manifest_address);
  // Requiring the accepted text to equal the input keeps the origin exactly as written, so a value
  // the check would trim or rewrite gives empty.
  if (!accepted || *accepted != manifest_address) return {};
  // Accepted plain http has a loopback host, an explicit port and no user info, all as written.
  const std::string_view rest = manifest_address.substr(HTTP.size());
  // The origin ends before the first slash, question mark or hash after the scheme.
  return std::string(HTTP) + std::string(rest.substr(0, rest.find_first_of("/?#")));
}

}  // namespace quorvane::addons
