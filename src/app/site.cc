/*
 * Picks the site base address: an override from QUORVANE_SITE_URL that net::check_override_url
 * accepts, with trailing slashes stripped, or otherwise the built-in address.
 */
#include "app/site.h"

#include <cstdlib>

#include "net/url.h"

namespace quorvane::app {

std::string site_base_url_from(std::optional<std::string_view> env) {
  if (env) {
    if (auto accepted = net::check_override_url(*env)) {
      std::string url = *accepted;
      while (!url.empty() && url.back() == '/') url.pop_back();
      if (!url.empty()) return url;
    }
  }
  return std::string(BUILT_IN_SITE_URL);
}

std::string site_base_url() {
  const char* env = std::getenv("QUORVANE_SITE_URL");
  return site_base_url_from(env ? std::optional<std::string_view>(env) : std::nullopt);
}

}  // namespace quorvane::app
