#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "addons/manifest.h"

// Reads the add-on manifest strictly. Every record (the manifest, each entry, a file-list
// reference, the feature switches) is accepted as a JSON object with its keys in any order, keys
// not known being ignored, or as a JSON array of its values in order, trailing optional values
// left out. The whole document is refused on a key given twice anywhere, a missing required key, a
// value of the wrong kind, an array with more values than the record has, `features` written as
// null, or anything but white space after the document. Sizes are exact unsigned 64-bit integers:
// 18446744073709551615 reads, 18446744073709551616 (a float to JSON) is the wrong kind, and so are
// negative numbers and numbers written with a fraction or exponent. `files` may be null (no file
// list). Pure and thread-safe.
namespace quorvane::addons {

// The manifest, or one lower-case line naming what is wrong and where ("addons[1].size: expected
// an unsigned 64-bit integer, found a float").
std::expected<Manifest, std::string> read_manifest(std::string_view json);

// The first entry whose id equals `id` byte for byte, or null; later entries of the same id are
// never used.
const ManifestEntry* find_manifest_entry(const Manifest& manifest, std::string_view id);

}  // namespace quorvane::addons
