#pragma once

#include <span>
#include <string_view>

// Values the build folder's configuration supplies (CMake cache variables).
namespace quorvane::config {

std::span<const std::string_view> update_endpoints_setting();
std::string_view update_pubkey_setting();

}  // namespace quorvane::config
