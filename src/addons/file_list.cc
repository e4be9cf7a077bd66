/*
 * Parses the add-on file list from JSON into a `Listing`. `record_fields` maps a record in either
 * array or object form onto a fixed key order as pointers into the parsed document, and it reports
 * absent values by key name. `read_listed_file` then checks each value's type. `parse_listing`
 * applies the same mapping to the top level with the single key "files", so a top-level array's
 * first value is the list. The pointers stay valid only while `document` in `parse_listing` is
 * alive.
 */
#include "addons/file_list.h"

#include <array>
#include <cstddef>
#include <utility>

#include "base/json.h"
#include "base/value.h"

namespace quorvane::addons {
namespace {

using base::Value;

// The members of one record, in the order its array form gives them. The file list has no
// optional members.
template <std::size_t N>
using Fields = std::array<const Value*, N>;

// An array shorter than N leaves trailing pointers null, and the loop below reports them as
// missing. For example, ["a/b","x"] fails with "missing field `size` in a listed file". In object
// form, a null from `get` is treated as missing, and keys outside `keys` are never looked at.
template <std::size_t N>
std::expected<Fields<N>, std::string> record_fields(const Value& record,
                                                    const std::array<std::string_view, N>& keys,
                                                    std::string_view what) {
  Fields<N> fields{};
  if (record.is_list()) {
    const auto& values = record.as_list();
    if (values.size() > N) return std::unexpected(std::string(what) + " has extra values");
    for (std::size_t i = 0; i < values.size(); ++i) fields[i] = &values[i];
  } else if (record.is_map()) {
    // The reader already refused a key given twice.
    for (std::size_t i = 0; i < N; ++i) fields[i] = record.get(keys[i]);
  } else {
    return std::unexpected(std::string(what) + " is neither an object nor an array");
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i] == nullptr) {
      return std::unexpected("missing field `" + std::string(keys[i]) + "` in " +
                             std::string(what));
    }
  }
  return fields;
}

std::string wrong_type(std::string_view key, std::string_view expected) {
  return "field `" + std::string(key) + "` is not " + std::string(expected);
}

std::expected<ListedFile, std::string> read_listed_file(const Value& record) {
  static constexpr std::array<std::string_view, 3> KEYS = {"path", "sha256", "size"};
  auto fields = record_fields(record, KEYS, "a listed file");
  if (!fields) return std::unexpected(std::move(fields.error()));
  const auto& [path, sha256, size] = *fields;
  if (!path->is_string()) return std::unexpected(wrong_type("path", "a text"));
  if (!sha256->is_string()) return std::unexpected(wrong_type("sha256", "a text"));
  // The test cases show -1, 1.0, "1" and 2^64 refused, while 2^64 − 1 is accepted.
  const auto bytes = size->unsigned_integer();
  if (!bytes) return std::unexpected(wrong_type("size", "an unsigned whole number"));
  return ListedFile{.path = std::string(path->as_string()),
                    .sha256 = std::string(sha256->as_string()),
                    .size = *bytes};
}

}  // namespace

// The first error met ends parsing, so a single bad record refuses the whole listing.
std::expected<Listing, std::string> parse_listing(std::string_view bytes) {
  auto document = base::parse_json(bytes);
  if (!document) return std::unexpected(std::move(document.error()));
  static constexpr std::array<std::string_view, 1> KEYS = {"files"};
  auto fields = record_fields(*document, KEYS, "the file list");
  if (!fields) return std::unexpected(std::move(fields.error()));
  const Value& files = *(*fields)[0];
  if (!files.is_list()) return std::unexpected(wrong_type("files", "a list"));

  Listing listing;
  // The record count is known once the list is found, so the vector is sized before the loop.
  listing.files.reserve(files.as_list().size());
  for (const Value& record : files.as_list()) {
    auto file = read_listed_file(record);
    if (!file) return std::unexpected(std::move(file.error()));
    listing.files.push_back(std::move(*file));
  }
  return listing;
}

}  // namespace quorvane::addons
