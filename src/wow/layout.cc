#include "wow/layout.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/folder_listing.h"
#include "base/text.h"
#include "base/utf8.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t FILE_TIME_UNIX_EPOCH = 116444736000000000ULL;
constexpr std::uint64_t FILE_TIME_TICKS_PER_SEC = 10000000ULL;

// A table of contents is a few kilobytes; anything far larger is not one worth reading.
constexpr std::size_t MAX_TOC_BYTES = 16 * 1024 * 1024;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view VERSION_PREFIX = "## Version:";

fs::path account_root(const fs::path& game) {
  return game / "WTF" / "Account";
}

// Links followed; an error counts as "no".
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<std::string> version_from_toc(std::string_view text) {
  while (true) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string trimmed = base::trim_unicode_whitespace(line);
    std::string_view rest = trimmed;
    while (rest.starts_with(BYTE_ORDER_MARK)) rest.remove_prefix(BYTE_ORDER_MARK.size());
    if (rest.starts_with(VERSION_PREFIX)) {
      std::string version = base::trim_unicode_whitespace(rest.substr(VERSION_PREFIX.size()));
      if (version.empty()) return std::nullopt;
      return version;
    }
    if (newline == std::string_view::npos) return std::nullopt;
    text.remove_prefix(newline + 1);
  }
}

}  // namespace

base::Value addon_info_to_value(const AddonInfo& info) {
  base::Map map;
  map.append("installed", info.installed);
  map.append("version", info.version ? base::Value(*info.version) : base::Value());
  return map;
}

std::vector<SavedVariablesFile> saved_variables_files(const fs::path& game,
                                                      std::string_view file_name) {
  std::vector<SavedVariablesFile> out;
  for (const fs::path& entry : base::sorted_folder_entries(account_root(game))) {
    fs::path path = entry / "SavedVariables" / file_name;
    if (!is_file(path)) continue;
    out.push_back({base::decode_utf8_lossy(entry.filename().native()), std::move(path)});
  }
  // Byte order of the texts, then the paths: two different folder names can give one text once
  // invalid bytes are replaced.
  std::sort(out.begin(), out.end(), [](const SavedVariablesFile& a, const SavedVariablesFile& b) {
    if (a.account != b.account) return a.account < b.account;
    return a.path < b.path;
  });
  return out;
}

std::vector<std::string> account_folders(const fs::path& game) {
  std::vector<std::string> out;
  for (const fs::path& entry : base::sorted_folder_entries(account_root(game))) {
    if (entry.filename() == "SavedVariables" || !is_folder(entry)) continue;
    out.push_back(base::decode_utf8_lossy(entry.filename().native()));
  }
  return out;
}

fs::path addons_dir(const fs::path& game) {
  return game / "Interface" / "AddOns";
}

AddonInfo addon_info(const fs::path& game, std::string_view folder_name) {
  return toc_info(addons_dir(game) / folder_name, folder_name);
}

AddonInfo toc_info(const fs::path& addon_folder, std::string_view folder_name) {
  for (const fs::path& entry : base::sorted_folder_entries(addon_folder)) {
    const std::string name = entry.filename().native();
    if (!name.starts_with(folder_name) || !name.ends_with(".toc")) continue;
    if (!base::is_valid_utf8(name) || !is_file(entry)) continue;

    // An unreadable or mis-encoded file still shows that the add-on is there.
    // The player may have linked the file in from elsewhere; it still has to be a regular file.
    auto bytes = base::read_file(entry, MAX_TOC_BYTES, base::FinalLink::Follow);
    std::string_view text;
    if (bytes && base::is_valid_utf8(*bytes)) text = *bytes;
    return {.installed = true, .version = version_from_toc(text)};
  }
  return {};
}

std::uint64_t unix_secs_from_file_time(std::uint64_t file_time) {
  if (file_time < FILE_TIME_UNIX_EPOCH) return 0;
  return (file_time - FILE_TIME_UNIX_EPOCH) / FILE_TIME_TICKS_PER_SEC;
}

}  // namespace quorvane::wow
