#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::addons {

// One entry of a zip archive's central directory, as stored.
struct StoredEntry {
  std::string name;  // the name's bytes at their full stored length, NUL bytes included
  // The name in the entry's Unicode Path extra field (0x7075), when the first such field belongs
  // to the stored name: version 1 and the stored name's CRC-32, as the archivers that write it
  // beside a code page name mark it. The zip library reports this name in place of the stored one;
  // it serves only to match the library's entries with these, never to name an entry.
  std::optional<std::string> unicode_path;
  friend bool operator==(const StoredEntry&, const StoredEntry&) = default;
};

// Every entry of a zip archive held in memory, in the order of its central directory. The zip
// library hands names out as C texts, turns a NUL byte inside a name into a space and prefers a
// Unicode Path field's name to the stored one, so a name that hides a NUL would pass for another;
// this reader gives the bytes as stored, and the caller compares them with what the library read.
// Records that run past the archive, a missing end record and counts that do not fit are errors;
// an extra field that runs past its record ends the search for the Unicode Path field. Work is
// linear in the archive's size; pure and thread-safe.
std::expected<std::vector<StoredEntry>, std::string> stored_entries(std::string_view archive);

}  // namespace quorvane::addons
