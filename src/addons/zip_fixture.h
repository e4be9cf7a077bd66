#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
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
