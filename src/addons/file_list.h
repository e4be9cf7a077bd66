#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// The file list of an add-on package: every file the add-on folder holds after an update, with
// its digest and size, so that an update can fetch only the files that changed. It is a JSON
// document whose records come as objects with their keys (in any order, keys not listed ignored)
// or as arrays of their values in order:
//   {"files": [{"path": "Addon/Addon.toc", "sha256": "<64 hex digits>", "size": 123}, ...]}
//   [[["Addon/Addon.toc", "<64 hex digits>", 123], ...]]
// A repeated or missing key, a value of the wrong type, an array with extra values or text after
// the document makes it invalid. What the paths and digests may be is checked apart from the
// format, by `validate_listing` (checks.h).
namespace quorvane::addons {

struct ListedFile {
  std::string path;    // parts separated by "/", the first the add-on's folder
  std::string sha256;  // of the file's content
  std::uint64_t size = 0;
  friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

struct Listing {
  std::vector<ListedFile> files;
  friend bool operator==(const Listing&, const Listing&) = default;
};

// The listing in `bytes`, or a short lower-case description of what is wrong with it.
std::expected<Listing, std::string> parse_listing(std::string_view bytes);

}  // namespace quorvane::addons
