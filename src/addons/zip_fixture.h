#pragma once

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/catalog.h"
#include "addons/manifest.h"
#include "base/crypto.h"

// Zip archives built in memory for the staging tests, hostile ones included, and a picture of a
// folder tree to show that a refused job changed nothing.
namespace quorvane::addons::test {

struct ZipItem {
  std::string name;  // as stored; a name ending in "/" is a folder
  std::string content;
  std::optional<std::uint32_t> unix_mode;  // the full mode, file type included
};

inline std::string make_zip(const std::vector<ZipItem>& items) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  for (const ZipItem& item : items) {
    zip_int64_t index = -1;
    if (item.name.ends_with('/')) {
      index = zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* content =
          zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
      index = zip_file_add(archive, item.name.c_str(), content, ZIP_FL_ENC_RAW);
    }
    if (index >= 0 && item.unix_mode) {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       *item.unix_mode << 16);
    }
  }
  zip_close(archive);
  std::string bytes;
  if (zip_source_open(target) == 0) {
    zip_source_seek(target, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(zip_source_tell(target)));
    zip_source_seek(target, 0, SEEK_SET);
    zip_source_read(target, bytes.data(), bytes.size());
    zip_source_close(target);
  }
  zip_source_free(target);
  zip_error_fini(&error);
  return bytes;
}

// One entry of an archive written byte by byte, stored without compression, for the extra fields
// libzip will not write itself. `extra` goes into the local header and the central directory.
struct RawZipItem {
  std::string name;  // as stored
  std::string content;
  std::string extra;
};

inline std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline void put_le(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An extra field: its id, its length, its data.
inline std::string extra_field(std::uint16_t id, std::string_view data) {
  std::string field;
  put_le(field, id, 2);
  put_le(field, data.size(), 2);
  return field.append(data);
}

// The Unicode Path extra field (0x7075) as archivers write it beside a name stored in a code page:
// version 1, the CRC-32 of the stored name it belongs to, the name in UTF-8.
inline std::string unicode_path_field(std::string_view stored, std::string_view utf8,
                                      std::uint8_t version = 1) {
  std::string data(1, static_cast<char>(version));
  put_le(data, crc_of(stored), 4);
  return extra_field(0x7075, data.append(utf8));
}

inline std::string make_raw_zip(const std::vector<RawZipItem>& items) {
  std::string local;
  std::string central;
  for (const RawZipItem& item : items) {
    // Needed version, flags, method (stored), time, date (1980-01-01), CRC, sizes, name and extra
    // lengths: what both headers share.
    std::string common;
    put_le(common, 20, 2);
    put_le(common, 0, 2);
    put_le(common, 0, 2);
    put_le(common, 0, 2);
    put_le(common, 0x21, 2);
    put_le(common, crc_of(item.content), 4);
    put_le(common, item.content.size(), 4);
    put_le(common, item.content.size(), 4);
    put_le(common, item.name.size(), 2);
    put_le(common, item.extra.size(), 2);

    const std::size_t offset = local.size();
    local += "PK\x03\x04" + common + item.name + item.extra + item.content;
    central += "PK\x01\x02";
    put_le(central, 20, 2);  // made by MS-DOS: no Unix mode
    central += common;
    put_le(central, 0, 2);  // comment
    put_le(central, 0, 2);  // disk
    put_le(central, 0, 2);  // internal attributes
    put_le(central, 0, 4);  // external attributes
    put_le(central, offset, 4);
    central += item.name + item.extra;
  }
  std::string end = "PK\x05\x06";
  put_le(end, 0, 4);  // this disk, the directory's disk
  put_le(end, items.size(), 2);
  put_le(end, items.size(), 2);
  put_le(end, central.size(), 4);
  put_le(end, local.size(), 4);
  put_le(end, 0, 2);  // comment
  return local + central + end;
}

// Replaces every occurrence of `from` by `to` (of the same length) in the archive's bytes: in the
// local header and the central directory alike, for names libzip would not write.
inline std::string patched(std::string bytes, const std::string& from, const std::string& to) {
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
  }
  return bytes;
}

// Sets the uncompressed size the central directory declares for every entry.
inline std::string with_declared_sizes(std::string bytes, std::uint32_t size) {
  const std::string signature("PK\1\2", 4);
  for (std::size_t at = bytes.find(signature); at != std::string::npos;
       at = bytes.find(signature, at + 1)) {
    for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  }
  return bytes;
}

inline ManifestEntry entry_for(const std::string& zip, std::string version = "1.2") {
  return {.id = "zelvik",
          .version = std::move(version),
          .url = "https://downloads.example.org/zelvik.zip",
          .sha256 = base::sha256_hex(zip),
          .size = zip.size(),
          .folders = {"Zelvik"},
          .files = std::nullopt};
}

inline bool allowed(std::string_view url) {
  return url.starts_with("https://downloads.example.org/");
}

inline const CatalogAddon& zelvik() {
  return *find_catalog_addon("zelvik");
}

// Every entry under `root`, by its path relative to it: a file's content, "<folder>" or
// "<link to …>", and the permission bits.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path path = it->path();
    struct stat info {};
    ::lstat(path.c_str(), &info);
    std::string what;
    if (S_ISLNK(info.st_mode)) {
      what = "<link to " + fs::read_symlink(path).string() + ">";
    } else if (S_ISDIR(info.st_mode)) {
      what = "<folder>";
    } else {
      std::string content(static_cast<std::size_t>(info.st_size), '\0');
      if (FILE* file = std::fopen(path.c_str(), "rb")) {
        content.resize(std::fread(content.data(), 1, content.size(), file));
        std::fclose(file);
      }
      what = content;
    }
    out[fs::relative(path, root).string()] = what + " " + std::to_string(info.st_mode & 07777);
  }
  return out;
}

}  // namespace quorvane::addons::test
