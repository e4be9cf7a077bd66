#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::app {

inline constexpr std::string_view BUILT_IN_SITE_URL = "https://quorvane.app";

// The product site's base address: QUORVANE_SITE_URL when it is a secure or loopback address,
// else the built-in one; trailing "/" removed.
std::string site_base_url_from(std::optional<std::string_view> env);
std::string site_base_url();

}  // namespace quorvane::app
