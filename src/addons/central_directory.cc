#include "addons/central_directory.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quorvane::addons {
namespace {

constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t END64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t END64_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ENTRY_SIGNATURE = 0x02014b50;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t END64_LOCATOR_SIZE = 20;
constexpr std::size_t END64_SIZE = 56;
constexpr std::size_t ENTRY_SIZE = 46;
constexpr std::size_t MAX_COMMENT = 0xFFFF;
constexpr std::uint16_t UNICODE_PATH_FIELD = 0x7075;
// The field's version byte and the CRC-32 of the name it stands beside come before its name.
constexpr std::size_t UNICODE_PATH_HEAD = 5;

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  }
  return value;
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(little_endian(bytes, at, 4));
}
std::uint16_t u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(little_endian(bytes, at, 2));
}
std::uint64_t u64(std::string_view bytes, std::size_t at) {
  return little_endian(bytes, at, 8);
}

// The end record: the last one whose comment reaches exactly to the end of the archive, else the
// last one whose comment fits at all (the zip library also accepts bytes after the comment).
std::optional<std::size_t> find_end_record(std::string_view archive) {
  if (archive.size() < END_SIZE) return std::nullopt;
  const std::size_t last = archive.size() - END_SIZE;
  const std::size_t first = last > MAX_COMMENT ? last - MAX_COMMENT : 0;
  std::optional<std::size_t> fitting;
  for (std::size_t at = last + 1; at-- > first;) {
    if (u32(archive, at) != END_SIGNATURE) continue;
    const std::size_t end = at + END_SIZE + u16(archive, at + 20);
    if (end == archive.size()) return at;
    if (end < archive.size() && !fitting) fitting = at;
  }
  return fitting;
}

struct Directory {
  std::uint64_t count = 0;
  std::uint64_t offset = 0;
};

std::expected<Directory, std::string> read_end(std::string_view archive) {
  const auto end = find_end_record(archive);
  if (!end) return std::unexpected("no end of central directory record");
  Directory directory{.count = u16(archive, *end + 10), .offset = u32(archive, *end + 16)};
  if (directory.count != 0xFFFF && directory.offset != 0xFFFFFFFF) return directory;

  // Zip64: the locator stands right before the end record and points to the larger record.
  if (*end < END64_LOCATOR_SIZE ||
      u32(archive, *end - END64_LOCATOR_SIZE) != END64_LOCATOR_SIGNATURE) {
    return directory;
  }
  const std::uint64_t at = u64(archive, *end - END64_LOCATOR_SIZE + 8);
  if (at > archive.size() || archive.size() - at < END64_SIZE ||
      u32(archive, at) != END64_SIGNATURE) {
    return std::unexpected("bad zip64 end of central directory record");
  }
  const auto start = static_cast<std::size_t>(at);
  return Directory{.count = u64(archive, start + 32), .offset = u64(archive, start + 48)};
}

// The name of the first Unicode Path field among `extra` (one record's extra fields), when that
// field belongs to `name`. Only the first counts, as for the zip library.
std::optional<std::string> unicode_path(std::string_view extra, std::string_view name) {
  while (extra.size() >= 4) {
    const std::uint16_t id = u16(extra, 0);
    const std::size_t length = u16(extra, 2);
    if (extra.size() - 4 < length) return std::nullopt;
    const std::string_view data = extra.substr(4, length);
    if (id == UNICODE_PATH_FIELD) {
      // A name never exceeds 65,535 bytes, so one crc32 call covers it.
      const auto crc = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size())));
      if (data.size() < UNICODE_PATH_HEAD || data[0] != 1 || u32(data, 1) != crc) {
        return std::nullopt;
      }
      return std::string(data.substr(UNICODE_PATH_HEAD));
    }
    extra.remove_prefix(4 + length);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<StoredEntry>, std::string> stored_entries(std::string_view archive) {
  auto directory = read_end(archive);
  if (!directory) return std::unexpected(std::move(directory.error()));
  if (directory->offset > archive.size()) return std::unexpected("central directory out of range");

  std::vector<StoredEntry> entries;
  // Every record takes at least ENTRY_SIZE bytes, which bounds a count that cannot be true.
  entries.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(directory->count, archive.size() / ENTRY_SIZE)));
  auto at = static_cast<std::size_t>(directory->offset);
  for (std::uint64_t i = 0; i < directory->count; ++i) {
    if (archive.size() - at < ENTRY_SIZE || u32(archive, at) != ENTRY_SIGNATURE) {
      return std::unexpected("central directory record " + std::to_string(i) + " is damaged");
    }
    const std::size_t name_length = u16(archive, at + 28);
    const std::size_t extra_length = u16(archive, at + 30);
    const std::size_t record = ENTRY_SIZE + name_length + extra_length + u16(archive, at + 32);
    if (archive.size() - at < record) {
      return std::unexpected("central directory record " + std::to_string(i) + " is damaged");
    }
    const std::string_view name = archive.substr(at + ENTRY_SIZE, name_length);
    const std::string_view extra = archive.substr(at + ENTRY_SIZE + name_length, extra_length);
    entries.push_back({std::string(name), unicode_path(extra, name)});
    at += record;
  }
  return entries;
}

}  // namespace quorvane::addons
