#include "archive/archive.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/files.h"
#include "base/gzip.h"
#include "base/json.h"
#include "base/utf8.h"

namespace quorvane::archive {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t SECS_PER_DAY = 86400;
constexpr std::string_view SNAPSHOT_SUFFIX = ".json.gz";
constexpr std::size_t SNAPSHOT_NAME_LENGTH = 18;  // YYYY-MM-DD.json.gz

// A snapshot holds one account's add-on database, a few megabytes; the caps only stop a corrupt
// or hostile file from exhausting memory.
constexpr std::size_t MAX_COMPRESSED_BYTES = std::size_t{1} << 30;
constexpr std::size_t MAX_JSON_BYTES = std::size_t{1} << 30;
// Databases from the Lua reader nest up to 200 levels; the snapshot adds one.
constexpr std::size_t MAX_JSON_DEPTH = 512;

// Every entry of a folder; nothing when it cannot be listed, and the listing ends at an entry
// that fails to read.
template <typename Visit>
void for_each_entry(const fs::path& folder, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) visit(*it);
}

}  // namespace

std::string day_name(std::uint64_t unix_secs) {
  // Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days). Every
  // quantity stays well inside 64 bits for any 64-bit count of seconds.
  const std::int64_t z = static_cast<std::int64_t>(unix_secs / SECS_PER_DAY) + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day));
  return text;
}

std::vector<ArchiveDay> list_archive_days(const fs::path& folder) {
  std::vector<ArchiveDay> out;
  for_each_entry(folder, [&](const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().native();
    if (name.size() != SNAPSHOT_NAME_LENGTH || !name.ends_with(SNAPSHOT_SUFFIX)) return;
    if (!base::is_valid_utf8(name)) return;
    out.push_back({name.substr(0, SNAPSHOT_NAME_LENGTH - SNAPSHOT_SUFFIX.size()), entry.path()});
  });
  std::sort(out.begin(), out.end(), [](const ArchiveDay& a, const ArchiveDay& b) {
    if (a.day != b.day) return a.day < b.day;
    return a.file < b.file;
  });
  return out;
}

std::vector<Subfolder> list_subfolders(const fs::path& folder) {
  std::vector<Subfolder> out;
  for_each_entry(folder, [&](const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_directory(ec)) return;  // follows links
    const std::string name = entry.path().filename().native();
    if (!base::is_valid_utf8(name)) return;
    out.push_back({name, entry.path()});
  });
  std::sort(out.begin(), out.end(),
            [](const Subfolder& a, const Subfolder& b) { return a.name < b.name; });
  return out;
}

std::expected<base::Value, std::string> read_json_gz(const fs::path& file) {
  auto compressed = base::read_file(file, MAX_COMPRESSED_BYTES, base::FinalLink::Refuse);
  if (!compressed) return std::unexpected(std::move(compressed.error()));
  auto text = base::gunzip_bytes(*compressed, MAX_JSON_BYTES);
  if (!text) return std::unexpected(std::move(text.error()));
  return base::parse_json(*text, {.max_depth = MAX_JSON_DEPTH});
}

}  // namespace quorvane::archive
