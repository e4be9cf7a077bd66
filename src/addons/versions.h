#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Add-on version texts, as the manifest and the add-ons' .toc files write them ("1.2", "v1.2.0",
// "2.10-beta"), turned into numbers that compare the way a player expects. Pure and thread-safe.
namespace quorvane::addons {

// The numbers of a version text: surrounding white space trimmed, every leading "v" or "V"
// dropped, then one number per "."-separated part from its leading ASCII digits. A part without a
// leading digit, or whose digits do not fit 64 bits, counts as 0; what follows the digits is
// ignored. Zeros at the end are dropped, so "1.2", "1.2.0" and "v1.2" are one version, and "",
// "0", "0.0" and "v" are the empty version.
std::vector<std::uint64_t> parse_version(std::string_view text);

// True when version text `a` is newer than `b`: the first differing number decides, and when one
// version is the beginning of the other, the longer one is newer.
bool is_newer_version(std::string_view a, std::string_view b);

}  // namespace quorvane::addons
