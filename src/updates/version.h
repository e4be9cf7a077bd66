#pragma once

#include <optional>
#include <string_view>

namespace quorvane::updates {

// Whether a published version counts as an update: it must be a semantic version
// (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) strictly newer than the running one by semantic-version
// precedence (build metadata ignored). Downgrades and re-installs of the same version never count.
// None when either text is not a semantic version.
std::optional<bool> is_newer_version(std::string_view candidate, std::string_view running);

}  // namespace quorvane::updates
