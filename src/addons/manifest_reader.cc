/*
 * Turns a parsed JSON document into a Manifest one record level at a time. manifest() reads the
 * top record and hands each entry to entry(), which hands its optional file list to file_list();
 * features() reads the switches. Every level first calls fields_of() to get its values in table
 * order, whether the record was written as an object or an array, then checks each value's kind
 * with text(), size(), flag() or texts(). The first error stops the read and comes back as one
 * line, prefixed with the path built by member_path(), such as addons[0].files.size.
 */
#include "addons/manifest_reader.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "base/json.h"
#include "base/value.h"

namespace quorvane::addons {
namespace {

using base::Value;

// A value read, or the one-line description of why the document is refused.
template <class T>
using Read = std::expected<T, std::string>;

// A record key and whether the record must have it; in the array form a field's place in its table
// is its place in the array, so reordering a table changes what arrays mean.
struct Field {
  std::string_view key;
  bool required;
};

constexpr std::array<Field, 2> MANIFEST_FIELDS = {{{"addons", true}, {"features", false}}};
// entry() reads the first four of these by index into its string targets and reads indexes 4, 5
// and 6 by number, so this order must stay in step with it.
constexpr std::array<Field, 7> ENTRY_FIELDS = {{{"id", true},
                                                {"version", true},
                                                {"url", true},
                                                {"sha256", true},
                                                {"size", true},
                                                {"folders", true},
                                                {"files", false}}};
constexpr std::array<Field, 3> FILE_LIST_FIELDS = {
    {{"url", true}, {"sha256", true}, {"size", true}}};
constexpr std::array<Field, 2> FEATURES_FIELDS = {
    {{"archiveUploads", false}, {"guildRoster", false}}};

// The kind named in errors; a negative Int is told apart so a size of -1 reads as found a negative
// integer, while a non-negative Int and a UInt read alike.
std::string found(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "a boolean";
    case Value::Kind::Int:
      return v.as_int() < 0 ? "a negative integer" : "an integer";
    case Value::Kind::UInt:
      return "an integer";
    case Value::Kind::Double:
      return "a float";
    case Value::Kind::String:
      return "a string";
    case Value::Kind::List:
      return "an array";
    case Value::Kind::Map:
      return "an object";
  }
  return "a value";
}

std::unexpected<std::string> wrong(std::string_view where, std::string_view expected,
                                   const Value& v) {
  return std::unexpected(std::string(where) + ": expected " + std::string(expected) + ", found " +
                         found(v));
}

// Joins a path and a key, with no dot at the top level: ("", "addons") gives addons, and
// ("addons[1]", "size") gives addons[1].size.
std::string member_path(std::string_view record, std::string_view key) {
  return record.empty() ? std::string(key) : std::string(record) + "." + std::string(key);
}

// The record's field values in table order, null pointers for fields it leaves out.
template <std::size_t N>
Read<std::array<const Value*, N>> fields_of(const Value& v, const std::array<Field, N>& fields,
                                            std::string_view where, std::string_view what) {
  std::array<const Value*, N> out{};
  // Object form: keys are looked up by name, so their order does not matter and keys not in the
  // table are never read.
  if (v.is_map()) {
    for (std::size_t i = 0; i < N; ++i) {
      out[i] = v.as_map().find(fields[i].key);
      if (out[i] == nullptr && fields[i].required) {
        return std::unexpected((where.empty() ? std::string() : std::string(where) + ": ") +
                               "missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return out;
  }
  if (v.is_list()) {
    const auto& values = v.as_list();
    // Array form: more values than the table holds is refused, while fewer leaves the trailing
    // fields null, which is allowed only when they are optional; for the entry table, six values
    // fill id through folders and leave files null.
    if (values.size() > N) {
      return std::unexpected((where.empty() ? std::string() : std::string(where) + ": ") +
                             "an array of " + std::to_string(values.size()) + " values, " +
                             std::string(what) + " has at most " + std::to_string(N));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (i < values.size()) {
        out[i] = &values[i];
      } else if (fields[i].required) {
        return std::unexpected((where.empty() ? std::string() : std::string(where) + ": ") +
                               "missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return out;
  }
  // Neither form; at the top level there is no path, so the record's own name, the manifest, leads
  // the message.
  return wrong(where.empty() ? what : where, "an object or an array", v);
}

Read<std::string> text(const Value& v, std::string_view where) {
  if (!v.is_string()) return wrong(where, "a string", v);
  return std::string(v.as_string());
}

// Only what unsigned_integer() yields is accepted; anything else, a string of digits included, is
// the wrong kind.
Read<std::uint64_t> size(const Value& v, std::string_view where) {
  if (auto n = v.unsigned_integer()) return *n;
  return wrong(where, "an unsigned 64-bit integer", v);
}

Read<bool> flag(const Value* v, std::string_view where) {
  // An absent switch is off; a present one must be a real boolean, so null and 1 are refused.
  if (v == nullptr) return false;
  if (!v->is_bool()) return wrong(where, "a boolean", *v);
  return v->as_bool();
}

Read<std::vector<std::string>> texts(const Value& v, std::string_view where) {
  if (!v.is_list()) return wrong(where, "an array of strings", v);
  std::vector<std::string> out;
  out.reserve(v.as_list().size());
  for (std::size_t i = 0; i < v.as_list().size(); ++i) {
    // Each item's path carries its index, as folders[0], so an error names the bad element.
    auto item = text(v.as_list()[i], std::string(where) + "[" + std::to_string(i) + "]");
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

Read<FileListRef> file_list(const Value& v, std::string_view where) {
  auto fields = fields_of(v, FILE_LIST_FIELDS, where, "a file list");
  if (!fields) return std::unexpected(std::move(fields.error()));
  // All three fields are required, so fields_of has made each pointer non-null.
  const auto& [url_value, sha_value, size_value] = *fields;
  FileListRef ref;
  auto url = text(*url_value, member_path(where, "url"));
  if (!url) return std::unexpected(std::move(url.error()));
  auto sha = text(*sha_value, member_path(where, "sha256"));
  if (!sha) return std::unexpected(std::move(sha.error()));
  auto bytes = size(*size_value, member_path(where, "size"));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return FileListRef{std::move(*url), std::move(*sha), *bytes};
}

Read<ManifestEntry> entry(const Value& v, std::string_view where) {
  auto fields = fields_of(v, ENTRY_FIELDS, where, "an entry");
  if (!fields) return std::unexpected(std::move(fields.error()));
  const auto& f = *fields;
  ManifestEntry out;
  // Pointers to the four string members, in the same order as the first four ENTRY_FIELDS keys, so
  // one loop reads them all and names each error by its key.
  std::string* const text_targets[] = {&out.id, &out.version, &out.url, &out.sha256};
  for (std::size_t i = 0; i < std::size(text_targets); ++i) {
    auto value = text(*f[i], member_path(where, ENTRY_FIELDS[i].key));
    if (!value) return std::unexpected(std::move(value.error()));
    *text_targets[i] = std::move(*value);
  }
  // Indexes 4 and 5 are required fields, so these pointers are non-null.
  auto bytes = size(*f[4], member_path(where, "size"));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  out.size = *bytes;
  auto folders = texts(*f[5], member_path(where, "folders"));
  if (!folders) return std::unexpected(std::move(folders.error()));
  out.folders = std::move(*folders);
  // Files is optional and may also be written as null; in either case the entry keeps no file
  // list.
  if (f[6] != nullptr && !f[6]->is_null()) {
    auto files = file_list(*f[6], member_path(where, "files"));
    if (!files) return std::unexpected(std::move(files.error()));
    out.files = std::move(*files);
  }
  return out;
}

Read<ManifestFeatures> features(const Value& v, std::string_view where) {
  // Unlike `files`, the switches have no "none": null is the wrong kind.
  if (v.is_null()) return wrong(where, "an object or an array", v);
  auto fields = fields_of(v, FEATURES_FIELDS, where, "the features");
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto archive_uploads = flag((*fields)[0], member_path(where, "archiveUploads"));
  if (!archive_uploads) return std::unexpected(std::move(archive_uploads.error()));
  auto guild_roster = flag((*fields)[1], member_path(where, "guildRoster"));
  if (!guild_roster) return std::unexpected(std::move(guild_roster.error()));
  return ManifestFeatures{*archive_uploads, *guild_roster};
}

Read<Manifest> manifest(const Value& v) {
  auto fields = fields_of(v, MANIFEST_FIELDS, "", "the manifest");
  if (!fields) return std::unexpected(std::move(fields.error()));
  const auto& [addons_value, features_value] = *fields;
  // The field is required, so it is present; its kind is checked here because fields_of only
  // checks that it exists.
  if (!addons_value->is_list()) return wrong("addons", "an array of entries", *addons_value);
  Manifest out;
  const auto& entries = addons_value->as_list();
  out.addons.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entries are read in document order, and the first bad one refuses the whole manifest, with
    // its index in the path.
    auto read = entry(entries[i], "addons[" + std::to_string(i) + "]");
    if (!read) return std::unexpected(std::move(read.error()));
    out.addons.push_back(std::move(*read));
  }
  // When features is absent, out.features is left as it was constructed.
  if (features_value != nullptr) {
    auto read = features(*features_value, "features");
    if (!read) return std::unexpected(std::move(read.error()));
    out.features = *read;
  }
  return out;
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view json) {
  auto doc = base::parse_json(json);
  // A parse error is passed on unchanged, before any record is looked at.
  if (!doc) return std::unexpected(std::move(doc.error()));
  return manifest(*doc);
}

// Linear scan in manifest order, so when ids repeat the first entry wins and the later ones are
// never returned; the comparison is exact bytes.
const ManifestEntry* find_manifest_entry(const Manifest& manifest, std::string_view id) {
  for (const ManifestEntry& e : manifest.addons) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace quorvane::addons
