/*
 * Reads, parses, serializes and saves the schedule file. read_schedule opens and reads the file
 * within SCHEDULE_FILE_LIMIT, then hands the text to parse_schedule, which checks each known
 * member through `required`. save_schedule writes what schedule_json produces. Only a file the
 * open reports as missing becomes Kind::Missing; every later failure is Kind::Failed with the
 * error text.
 */
#include "collector_schedule/schedule_file.h"

#include <optional>

#include "base/files.h"
#include "base/json.h"
#include "base/value.h"

namespace quorvane::collector_schedule {

namespace {

// Accepts the key only when unsigned_integer() gives a value; the error names the key and says
// whether it was absent or of the wrong kind.
std::expected<std::uint64_t, std::string> required(const base::Map& map, std::string_view key) {
  const base::Value* value = map.find(key);
  if (value == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
  std::optional<std::uint64_t> number = value->unsigned_integer();
  if (!number) return std::unexpected("`" + std::string(key) + "` is not an unsigned integer");
  return *number;
}

}  // namespace

std::expected<Schedule, std::string> parse_schedule(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_map()) return std::unexpected("the schedule is not a JSON object");
  const base::Map& map = parsed->as_map();

  // The three required fields are checked in this order and the first failure is returned; the
  // schedule is filled only after all three are read. `hours` is taken as any unsigned value, 6
  // included.
  Schedule schedule;
  auto hours = required(map, "hours");
  if (!hours) return std::unexpected(hours.error());
  auto last_success = required(map, "last_success");
  if (!last_success) return std::unexpected(last_success.error());
  auto due = required(map, "due");
  if (!due) return std::unexpected(due.error());
  schedule.hours = *hours;
  schedule.last_success = *last_success;
  schedule.due = *due;

  const base::Value* retry = map.find("cabinet_retry");
  // An absent member and a JSON null both leave cabinet_retry empty; any other value must be an
  // unsigned integer.
  if (retry != nullptr && !retry->is_null()) {
    std::optional<std::uint64_t> at = retry->unsigned_integer();
    if (!at) return std::unexpected("`cabinet_retry` is not an unsigned integer");
    schedule.cabinet_retry = *at;
  }
  return schedule;
}

std::string schedule_json(const Schedule& schedule) {
  // Members come out in append order; an empty cabinet_retry is written as null, which
  // parse_schedule reads back as empty.
  base::Map map;
  map.append("hours", base::Value(schedule.hours));
  map.append("last_success", base::Value(schedule.last_success));
  map.append("due", base::Value(schedule.due));
  map.append("cabinet_retry",
             schedule.cabinet_retry ? base::Value(*schedule.cabinet_retry) : base::Value(nullptr));
  return base::to_json(base::Value(std::move(map)));
}

std::expected<Schedule, ScheduleReadError> read_schedule(const std::filesystem::path& path) {
  auto file = base::open_to_read(path, SCHEDULE_FILE_LIMIT, base::FinalLink::Refuse);
  if (!file) {
    const bool missing = file.error().kind == base::ReadError::Kind::Missing;
    return std::unexpected(ScheduleReadError{
        missing ? ScheduleReadError::Kind::Missing : ScheduleReadError::Kind::Failed,
        file.error().text});
  }
  auto text = base::read_to_end(*file, SCHEDULE_FILE_LIMIT);
  if (!text) {
    return std::unexpected(ScheduleReadError{ScheduleReadError::Kind::Failed, text.error().text});
  }
  auto schedule = parse_schedule(*text);
  if (!schedule) {
    return std::unexpected(ScheduleReadError{ScheduleReadError::Kind::Failed, schedule.error()});
  }
  return *schedule;
}

std::expected<void, std::string> save_schedule(const std::filesystem::path& path,
                                               const Schedule& schedule) {
  return base::write_file_atomic(path, schedule_json(schedule));
}

}  // namespace quorvane::collector_schedule
