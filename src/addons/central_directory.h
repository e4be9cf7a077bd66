#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::addons {

// The stored name bytes of every entry of a zip archive held in memory, in the order of its
// central directory, read at their full stored length. The zip library hands names out as C
// texts and turns a NUL byte inside a name into a space, so a name that hides a NUL would pass
// for another; this reader gives the bytes as stored, and the caller compares them with what the
// library read. Records that run past the archive, a missing end record and counts that do not
// fit are errors. Work is linear in the archive's size; pure and thread-safe.
std::expected<std::vector<std::string>, std::string> stored_entry_names(std::string_view archive);

}  // namespace quorvane::addons
