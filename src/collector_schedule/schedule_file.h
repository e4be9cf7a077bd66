#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "collector_schedule/schedule.h"

// The schedule file: one compact JSON object {"hours":…,"last_success":…,"due":…,
// "cabinet_retry":…} in the data folder's archive folder, written only by the collector loop.
//
// Reading is strict. `hours`, `last_success` and `due` must be there as JSON integers from 0 to
// 2^64 - 1 (2.0 is not one); `cabinet_retry` may be absent or null (none) or such an integer;
// other members are ignored. A file that breaks a rule is invalid, and the loop leaves an invalid
// file alone rather than guess what it meant.
namespace quorvane::collector_schedule {

// Far above any schedule the loop writes, so a stray large file is refused without reading it.
inline constexpr std::size_t SCHEDULE_FILE_LIMIT = 64 * 1024;

struct ScheduleReadError {
  enum class Kind {
    Missing,  // no file: the player's first evaluation
    Failed,   // anything else: unreadable, not a regular file, a link, too large, invalid
  };
  Kind kind = Kind::Failed;
  std::string text;
};

std::expected<Schedule, std::string> parse_schedule(std::string_view text);
// The file's content: compact, the members in the order above, `cabinet_retry` null when none.
std::string schedule_json(const Schedule& schedule);

// Opened through the program's one safe open: a FIFO or device never blocks, a link is refused,
// the read is bounded by SCHEDULE_FILE_LIMIT.
std::expected<Schedule, ScheduleReadError> read_schedule(const std::filesystem::path& path);
// Through the atomic writer, which creates the archive folder when it is missing.
std::expected<void, std::string> save_schedule(const std::filesystem::path& path,
                                               const Schedule& schedule);

}  // namespace quorvane::collector_schedule
