#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::wow {

// The item id of the first item link in `text`: the run of ASCII digits right after the first
// "|Hitem:", read in decimal. None without text, without such a link, for an empty run, for a run
// beyond the signed 64-bit range and for 0. Pure.
std::optional<std::int64_t> item_id_from_link(std::optional<std::string_view> text);

}  // namespace quorvane::wow
