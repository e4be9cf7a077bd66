#pragma once

#include <string>
#include <string_view>

namespace quorvane::collection {

// One diagnostic line on stderr, written whole. Outside text in it (paths, the site's error codes,
// transport errors) must already have gone through `shown`.
void collection_log(std::string_view line);

// account::escape_controls, for the pieces of outside text a line carries.
std::string shown(std::string_view outside);

}  // namespace quorvane::collection
