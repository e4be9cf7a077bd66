#include "addons/versions.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/text.h"

namespace quorvane::addons {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The leading digits of one part; 0 when there are none or they overflow.
std::uint64_t leading_number(std::string_view part) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : part) {
    if (!is_digit(c)) break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
  const std::string trimmed = base::trim_unicode_whitespace(text);
  std::string_view rest = trimmed;
  while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);

  std::vector<std::uint64_t> numbers;
  while (true) {
    const std::size_t dot = rest.find('.');
    numbers.push_back(leading_number(rest.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  while (!numbers.empty() && numbers.back() == 0) numbers.pop_back();
  return numbers;
}

bool is_newer_version(std::string_view a, std::string_view b) {
  // Lexicographic order of the number lists is exactly the rule: the first difference decides,
  // and a list that is the beginning of another sorts first.
  const auto left = parse_version(a);
  const auto right = parse_version(b);
  return std::lexicographical_compare(right.begin(), right.end(), left.begin(), left.end());
}

}  // namespace quorvane::addons
