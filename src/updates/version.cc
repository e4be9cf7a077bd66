/*
 * Decides whether one semantic-version string is strictly newer than another. parse strips and
 * checks build metadata, splits off the pre-release identifiers and reads the three core numbers
 * into a SemVer, rejecting any malformed text. compare then orders two parsed versions by core
 * numbers, then by release versus pre-release, then identifier by identifier. is_newer_version
 * returns none unless both texts parse.
 */
#include "updates/version.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane::updates {

namespace {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> prerelease;
};

// Always returns at least one piece: "" gives [""] and "a..b" gives ["a","","b"], so an empty
// identifier reaches the callers' checks and is rejected there.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// A numeric identifier: digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes but "01" does not.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  // A run of digits too large for 64 bits, such as a 20-digit major, makes from_chars report an
  // error, so the text is rejected.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<SemVer> parse(std::string_view text) {
  // Build metadata is removed first, so a '-' inside it is not read as a pre-release. It is
  // validated but never compared.
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer v;
  // The first '-' starts the pre-release, so "1.0.0-x-y" has the single identifier "x-y".
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.prerelease = split(text.substr(dash + 1), '.');
    for (auto part : v.prerelease) {
      if (!identifier_chars(part)) return std::nullopt;
      // Numeric pre-release identifiers follow the same no-leading-zero rule as the core numbers.
      if (all_digits(part) && !number(part)) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_num = all_digits(a), b_num = all_digits(b);
  // Both identifiers passed parse, so number cannot be empty here.
  if (a_num && b_num) return *number(a) <=> *number(b);
  // Numeric identifiers sort before alphanumeric ones.
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  // Alphanumeric identifiers compare by byte value, so "Z" sorts before "a".
  return a.compare(b) <=> 0;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      c != 0) {
    return c;
  }
  // A release sorts after every pre-release of the same version.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // false < true, so the side whose list is empty (the release) compares greater.
    return a.prerelease.empty() <=> b.prerelease.empty();
  }
  std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  // If one list is a prefix of the other, the longer one is greater: "alpha.1" is newer than
  // "alpha".
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace

std::optional<bool> is_newer_version(std::string_view candidate, std::string_view running) {
  auto a = parse(candidate);
  auto b = parse(running);
  if (!a || !b) return std::nullopt;
  return compare(*a, *b) > 0;
}

}  // namespace quorvane::updates
