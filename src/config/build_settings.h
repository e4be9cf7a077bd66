#pragma once

#include <span>
#include <string_view>

// Values the build folder's configuration supplies (CMake cache variables).
namespace quorvane::config {

std::span<const std::string_view> update_endpoints_setting();
std::string_view update_pubkey_setting();
// Hosts add-on packages may come from besides the product site: the bucket host itself, and any
// one-label sub-domain of the blob domain. Lower-case domain names (CMake checks them).
std::string_view addons_bucket_host_setting();
std::string_view addons_blob_domain_setting();

}  // namespace quorvane::config
