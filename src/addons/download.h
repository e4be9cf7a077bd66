#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "addons/download_client.h"

// Downloads of add-on pieces whose size and digest the manifest gives beforehand, and the test
// every downloaded piece must pass before use.
namespace quorvane::addons {

// The largest size a caller accepts for a file list, and for a package archive or a changed file.
inline constexpr std::uint64_t FILE_LIST_CAP = 8'388'608;
inline constexpr std::uint64_t PACKAGE_CAP = 209'715'200;

// Downloads `url`, expected to be `expected` bytes, into memory; the body is never allowed past
// `expected` bytes, and `cap` only bounds which `expected` a caller accepts. Blocks (up to 600 s
// for the whole exchange); call it from the blocking pool. Errors, checked in this order:
// "download not allowed" (the address fails the client's rule or `cap` < `expected`; nothing is
// sent), "download: {transport error}", "download: {status}" (outside 200-299, a redirect that
// was not followed included), "download ended at {address}" (the last redirect's target fails the
// rule), "download is {declared} bytes, expected {expected}" (a declared length that differs),
// "download is larger than {expected} bytes" (more body than expected; reading stops there). The
// answer may be shorter than `expected`: every caller checks it with bytes_match.
std::expected<std::string, std::string> download_capped(const AddonsClient& client,
                                                        std::string_view url,
                                                        std::uint64_t expected, std::uint64_t cap);

// True when `bytes` is exactly `size` long and its SHA-256 in hexadecimal equals `digest` with
// white space trimmed from both ends, letters in either case.
bool bytes_match(std::string_view bytes, std::uint64_t size, std::string_view digest);

}  // namespace quorvane::addons
