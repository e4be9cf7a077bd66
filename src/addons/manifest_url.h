#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where the add-on manifest is fetched from.
namespace quorvane::addons {

// "https://downloads.quorvane.app/addons/manifest.json": the manifest on the downloads host.
std::string default_manifest_url();
// "https://quorvane.app/api/app/addons": tried only after the default address failed.
std::string fallback_manifest_url();

// The manifest address for an environment value of QUORVANE_ADDONS_URL (none: unset). The value
// is taken, trimmed, when net::check_override_url accepts it (https with a host, or http to
// localhost or 127.0.0.1 with a port and no user info; parsed, so "http://localhost:@example.org"
// is refused where a prefix test would let it through); otherwise the default address.
std::string manifest_url_from(std::optional<std::string_view> env);
// The same for this process's environment, read once on first use and kept.
const std::string& manifest_url();

// When `manifest_address` is an accepted plain-http loopback address, its origin as written,
// "http://127.0.0.1:8080": a test's fake download host, whose packages may then be downloaded
// too. Empty for every other address, the default and any https override included.
std::string loopback_origin_of(std::string_view manifest_address);

}  // namespace quorvane::addons
