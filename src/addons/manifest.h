#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The add-on manifest: one JSON document naming each add-on package with its version, address,
// size and digest, and the switches it carries for other parts of the program. Every record may
// come as an object with its keys or as an array of its values in order.
namespace quorvane::addons {

// The reference to a package's file list.
struct FileListRef {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const FileListRef&, const FileListRef&) = default;
};

// One add-on package.
struct ManifestEntry {
  std::string id;       // the catalogue id
  std::string version;  // as its .toc file writes it
  std::string url;      // the zip archive
  std::string sha256;   // of the zip archive, hexadecimal
  std::uint64_t size = 0;
  std::vector<std::string> folders;  // the archive's top-level folders
  std::optional<FileListRef> files;  // none: the package has no file list
  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct ManifestFeatures {
  bool archive_uploads = false;
  bool guild_roster = false;
  friend bool operator==(const ManifestFeatures&, const ManifestFeatures&) = default;
};

struct Manifest {
  std::vector<ManifestEntry> addons;
  ManifestFeatures features;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

}  // namespace quorvane::addons
