#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/value.h"

namespace quorvane::wow {

// The largest screenshot handed to the assistant: 25 MiB.
inline constexpr std::uint64_t MAX_SCREENSHOT_BYTES = 26214400;

// The newest PNG or JPEG image the game saved, with its bytes in base64.
struct Screenshot {
  std::string name;
  std::uint64_t taken_at = 0;  // last-write time, Unix seconds
  std::string mime;            // "image/png" or "image/jpeg"
  std::string data;            // standard base64 with padding
};

// {"name":…,"takenAt":…,"mime":…,"data":…}
base::Value screenshot_to_value(const Screenshot& shot);

// The newest image in `<game>/Screenshots`, when it is at most MAX_SCREENSHOT_BYTES and at most
// `max_age_secs` old at `now_unix_secs`. Nothing when there is no such image; an older image never
// stands in for a newest one that is too large or too old. Only regular files count: a link, a pipe
// or a device named like an image is passed over. The error is the failed read's system
// description. Blocking.
std::expected<std::optional<Screenshot>, std::string> latest_screenshot(
    const std::filesystem::path& game, std::uint64_t max_age_secs, std::uint64_t now_unix_secs);

}  // namespace quorvane::wow
