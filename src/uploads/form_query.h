#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::uploads {

// application/x-www-form-urlencoded: ASCII letters and digits and "*-._" as they are, space as
// "+", every other byte as "%" and two upper-case hex digits.
std::string form_encode(std::string_view text);

// "name=value&name=value", both sides encoded, in the order given.
std::string form_query(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

}  // namespace quorvane::uploads
