/*
 * Turns parsed JSON values into the record types. For a record, each read_value overload checks
 * the value's type, collects the listed keys with Fields, and then reads required and optional
 * members in a fixed order, stopping at the first failure. Reader keeps only the first error
 * message, which read<T> returns as the unexpected value. parse<T> parses text with
 * record_json_options, which keeps duplicate keys so that Fields can reject a record field given
 * twice, and then reads the result.
 */
#include "forever/record_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace quorvane::forever {

namespace {

using base::Map;
using base::Value;

// Serves both as the JSON reader's depth limit and as normalize_any's bound.
constexpr std::size_t MAX_DEPTH = 128;
// No record lists more keys than this.
constexpr std::size_t MAX_FIELDS = 10;

class Reader {
 public:
  // Only the first error is kept, so the message names the innermost failure that was hit first.
  // Returning false lets callers write return r.fail(...).
  bool fail(std::string error) {
    if (error_.empty()) error_ = std::move(error);
    return false;
  }
  std::string take_error() { return std::move(error_); }

  // Produces messages such as "invalid type for `level`, expected a signed integer".
  bool wrong_type(std::string_view key, std::string_view expected) {
    return fail("invalid type for `" + std::string(key) + "`, expected " + std::string(expected));
  }

 private:
  std::string error_;
};

// The members of one record object that the record lists, each found at most once; all other
// members are passed over.
class Fields {
 public:
  // The count is clamped so copy_n cannot run past the fixed arrays.
  Fields(std::initializer_list<std::string_view> keys) : count_(std::min(keys.size(), MAX_FIELDS)) {
    std::copy_n(keys.begin(), count_, keys_.begin());
  }

  // An empty what means a top-level record, so the message names no key. Keys not in the list are
  // ignored, while a listed key seen twice fails; that check relies on the JSON reader keeping
  // duplicate keys.
  bool collect(const Value& object, std::string_view what, Reader& r) {
    if (!object.is_map()) {
      if (what.empty()) return r.fail("invalid type: expected an object");
      return r.wrong_type(what, "an object");
    }
    for (const auto& [key, value] : object.as_map()) {
      for (std::size_t i = 0; i < count_; ++i) {
        if (keys_[i] != key) continue;
        if (found_[i]) return r.fail("duplicate field `" + key + "`");
        // Stores a pointer into object, so the Value must outlive this Fields.
        found_[i] = &value;
        break;
      }
    }
    return true;
  }

  // Returns null both for a key that was listed but absent and for a key that was never listed.
  const Value* get(std::string_view key) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (keys_[i] == key) return found_[i];
    }
    return nullptr;
  }

 private:
  std::array<std::string_view, MAX_FIELDS> keys_{};
  std::size_t count_ = 0;
  std::array<const Value*, MAX_FIELDS> found_{};
};

bool read_value(const Value& v, std::string_view key, std::int64_t& out, Reader& r);
bool read_value(const Value& v, std::string_view key, std::uint64_t& out, Reader& r);
bool read_value(const Value& v, std::string_view key, double& out, Reader& r);
bool read_value(const Value& v, std::string_view key, std::string& out, Reader& r);
bool read_value(const Value& v, std::string_view key, Value& out, Reader& r);
bool read_value(const Value& v, std::string_view key, Recipe& out, Reader& r);
bool read_value(const Value& v, std::string_view key, Tier& out, Reader& r);
bool read_value(const Value& v, std::string_view key, Profession& out, Reader& r);
bool read_value(const Value& v, std::string_view key, Equipment& out, Reader& r);
bool read_value(const Value& v, std::string_view key, GuildRef& out, Reader& r);
bool read_value(const Value& v, std::string_view key, MemberCharacter& out, Reader& r);
bool read_value(const Value& v, std::string_view key, MemberResponse& out, Reader& r);
bool read_value(const Value& v, std::string_view key, GuildMember& out, Reader& r);
bool read_value(const Value& v, std::string_view key, GuildInfo& out, Reader& r);
bool read_value(const Value& v, std::string_view key, std::map<std::string, MemberResponse>& out,
                Reader& r);

// Each element is read under the list's own key, so an element's error names the list. On failure,
// out keeps the elements read so far.
template <typename T>
bool read_value(const Value& v, std::string_view key, std::vector<T>& out, Reader& r) {
  if (!v.is_list()) return r.wrong_type(key, "an array");
  out.clear();
  out.reserve(v.as_list().size());
  for (const Value& element : v.as_list()) {
    if (!read_value(element, key, out.emplace_back(), r)) return false;
  }
  return true;
}

// A present null is not treated as absent here; it reaches read_value and fails the type check.
template <typename T>
bool required(const Fields& fields, std::string_view key, T& out, Reader& r) {
  const Value* v = fields.get(key);
  if (!v) return r.fail("missing field `" + std::string(key) + "`");
  return read_value(*v, key, out, r);
}

template <typename T>
bool optional(const Fields& fields, std::string_view key, std::optional<T>& out, Reader& r) {
  // Reset first, so a record being refilled cannot keep an earlier value when the key is absent or
  // null.
  out.reset();
  const Value* v = fields.get(key);
  if (!v || v->is_null()) return true;
  T value{};
  if (!read_value(*v, key, value, r)) return false;
  out = std::move(value);
  return true;
}

bool read_value(const Value& v, std::string_view key, std::int64_t& out, Reader& r) {
  if (!v.is_int()) return r.wrong_type(key, "a signed integer");
  out = v.as_int();
  return true;
}

bool read_value(const Value& v, std::string_view key, std::uint64_t& out, Reader& r) {
  // Accepts exactly what Value::unsigned_integer yields, and reports a type error otherwise.
  const auto number = v.unsigned_integer();
  if (!number) return r.wrong_type(key, "an unsigned integer");
  out = *number;
  return true;
}

bool read_value(const Value& v, std::string_view key, double& out, Reader& r) {
  if (!v.is_number()) return r.wrong_type(key, "a number");
  out = v.as_number();
  return true;
}

bool read_value(const Value& v, std::string_view key, std::string& out, Reader& r) {
  if (!v.is_string()) return r.wrong_type(key, "a string");
  out = v.as_string();
  return true;
}

// Puts every object's keys in byte order, the later of two equal keys winning. The depth bound
// holds for values that did not come through the JSON reader, which enforces it itself.
bool normalize_any(Value& v, std::size_t depth, Reader& r) {
  if (depth > MAX_DEPTH) {
    return r.fail("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels");
  }
  if (v.is_list()) {
    for (Value& element : v.as_list()) {
      if (!normalize_any(element, depth + 1, r)) return false;
    }
  } else if (v.is_map()) {
    Map& map = v.as_map();
    map.sort_by_key();
    for (auto& entry : map) {
      if (!normalize_any(entry.second, depth + 1, r)) return false;
    }
  }
  return true;
}

// Copies the value and then normalizes key order, so values read from texts with different key
// orders end up with the same layout. Top-level nesting starts at depth 1.
bool read_value(const Value& v, std::string_view, Value& out, Reader& r) {
  out = v;
  return normalize_any(out, 1, r);
}

bool read_value(const Value& v, std::string_view key, Recipe& out, Reader& r) {
  Fields f{"id", "name"};
  return f.collect(v, key, r) && required(f, "id", out.id, r) && required(f, "name", out.name, r);
}

bool read_value(const Value& v, std::string_view key, Tier& out, Reader& r) {
  Fields f{"id", "name", "skill", "maxSkill", "recipes"};
  // The order of the checks decides which error is reported when several fields are bad.
  return f.collect(v, key, r) && optional(f, "id", out.id, r) && optional(f, "name", out.name, r) &&
         required(f, "skill", out.skill, r) && required(f, "maxSkill", out.max_skill, r) &&
         required(f, "recipes", out.recipes, r);
}

bool read_value(const Value& v, std::string_view key, Profession& out, Reader& r) {
  Fields f{"id", "name", "kind", "tiers"};
  return f.collect(v, key, r) && required(f, "id", out.id, r) && required(f, "name", out.name, r) &&
         required(f, "kind", out.kind, r) && required(f, "tiers", out.tiers, r);
}

bool read_value(const Value& v, std::string_view key, Equipment& out, Reader& r) {
  Fields f{"slot", "itemId", "name", "itemLevel", "quality"};
  return f.collect(v, key, r) && required(f, "slot", out.slot, r) &&
         required(f, "itemId", out.item_id, r) && required(f, "name", out.name, r) &&
         optional(f, "itemLevel", out.item_level, r) && optional(f, "quality", out.quality, r);
}

bool read_value(const Value& v, std::string_view key, GuildRef& out, Reader& r) {
  Fields f{"id", "name", "slug"};
  return f.collect(v, key, r) && required(f, "id", out.id, r) && required(f, "name", out.name, r) &&
         required(f, "slug", out.slug, r);
}

bool read_value(const Value& v, std::string_view key, MemberCharacter& out, Reader& r) {
  Fields f{"slug",      "name",   "surname",          "level",
           "classId",   "raceId", "averageItemLevel", "equippedItemLevel",
           "lastLogin", "guild"};
  return f.collect(v, key, r) && required(f, "slug", out.slug, r) &&
         required(f, "name", out.name, r) && optional(f, "surname", out.surname, r) &&
         required(f, "level", out.level, r) && optional(f, "classId", out.class_id, r) &&
         optional(f, "raceId", out.race_id, r) &&
         optional(f, "averageItemLevel", out.average_item_level, r) &&
         optional(f, "equippedItemLevel", out.equipped_item_level, r) &&
         optional(f, "lastLogin", out.last_login, r) && optional(f, "guild", out.guild, r);
}

bool read_value(const Value& v, std::string_view key, MemberResponse& out, Reader& r) {
  Fields f{"fetchedAt", "character", "professions", "equipment", "specializations"};
  return f.collect(v, key, r) && required(f, "fetchedAt", out.fetched_at, r) &&
         required(f, "character", out.character, r) &&
         required(f, "professions", out.professions, r) &&
         required(f, "equipment", out.equipment, r) &&
         optional(f, "specializations", out.specializations, r);
}

bool read_value(const Value& v, std::string_view key, GuildMember& out, Reader& r) {
  Fields f{"name", "surname", "slug", "level", "classId", "raceId", "rank"};
  return f.collect(v, key, r) && required(f, "name", out.name, r) &&
         optional(f, "surname", out.surname, r) && required(f, "slug", out.slug, r) &&
         required(f, "level", out.level, r) && optional(f, "classId", out.class_id, r) &&
         optional(f, "raceId", out.race_id, r) && required(f, "rank", out.rank, r);
}

bool read_value(const Value& v, std::string_view key, GuildInfo& out, Reader& r) {
  Fields f{"id", "name", "slug", "faction", "memberCount", "createdAt"};
  return f.collect(v, key, r) && required(f, "id", out.id, r) && required(f, "name", out.name, r) &&
         required(f, "slug", out.slug, r) && optional(f, "faction", out.faction, r) &&
         required(f, "memberCount", out.member_count, r) &&
         optional(f, "createdAt", out.created_at, r);
}

// A map, not a record: a slug given twice keeps its later entry.
bool read_value(const Value& v, std::string_view key, std::map<std::string, MemberResponse>& out,
                Reader& r) {
  // Each entry's errors are named by the map's key, not by the slug.
  if (!v.is_map()) return r.wrong_type(key, "an object");
  out.clear();
  for (const auto& [slug, entry] : v.as_map()) {
    MemberResponse member;
    if (!read_value(entry, key, member, r)) return false;
    out.insert_or_assign(std::string(slug), std::move(member));
  }
  return true;
}

bool read_record(const Value& v, GuildResponse& out, Reader& r) {
  Fields f{"fetchedAt", "guild", "members"};
  // The empty what gives "invalid type: expected an object" for a non-object top level.
  return f.collect(v, "", r) && required(f, "fetchedAt", out.fetched_at, r) &&
         required(f, "guild", out.guild, r) && required(f, "members", out.members, r);
}

bool read_record(const Value& v, GuildFile& out, Reader& r) {
  Fields f{"fetchedAt", "guild", "members", "details"};
  return f.collect(v, "", r) && required(f, "fetchedAt", out.fetched_at, r) &&
         required(f, "guild", out.guild, r) && required(f, "members", out.members, r) &&
         required(f, "details", out.details, r);
}

bool read_record(const Value& v, AccountCharacters& out, Reader& r) {
  Fields f{"fetchedAt", "savedAt", "account", "characters"};
  if (!f.collect(v, "", r) || !optional(f, "fetchedAt", out.fetched_at, r)) return false;
  // The one field with a default: lists stored before it existed carry no time of their own.
  std::optional<std::uint64_t> saved_at;
  // A savedAt given as null also ends up as 0.
  if (!optional(f, "savedAt", saved_at, r)) return false;
  out.saved_at = saved_at.value_or(0);
  return optional(f, "account", out.account, r) && required(f, "characters", out.characters, r);
}

bool read_record(const Value& v, MemberResponse& out, Reader& r) {
  // The top-level member record is read with an empty key, so a non-object gives the keyless
  // message.
  return read_value(v, "", out, r);
}

template <typename T>
std::expected<T, std::string> read(const Value& v) {
  Reader r;
  T record;
  // On failure the partly filled record is thrown away, and only the first error is returned.
  if (!read_record(v, record, r)) return std::unexpected(r.take_error());
  return record;
}

template <typename T>
std::expected<T, std::string> parse(std::string_view text) {
  auto doc = base::parse_json(text, record_json_options());
  // JSON syntax or depth errors are returned unchanged, before any record check runs.
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read<T>(*doc);
}

}  // namespace

base::JsonReadOptions record_json_options() {
  // Keeping duplicate keys is what lets Fields reject a field given twice, and normalize_any then
  // lets the later of two equal keys win inside free-form values.
  return {.max_depth = MAX_DEPTH, .keep_duplicate_keys = true};
}

// Each record type has a read_ form for an already parsed Value and a parse_ form for text, and
// both share read<T>.
std::expected<MemberResponse, std::string> read_member_response(const Value& value) {
  return read<MemberResponse>(value);
}
std::expected<MemberResponse, std::string> parse_member_response(std::string_view text) {
  return parse<MemberResponse>(text);
}

std::expected<GuildResponse, std::string> read_guild_response(const Value& value) {
  return read<GuildResponse>(value);
}
std::expected<GuildResponse, std::string> parse_guild_response(std::string_view text) {
  return parse<GuildResponse>(text);
}

std::expected<GuildFile, std::string> read_guild_file_record(const Value& value) {
  return read<GuildFile>(value);
}
std::expected<GuildFile, std::string> parse_guild_file(std::string_view text) {
  return parse<GuildFile>(text);
}

std::expected<AccountCharacters, std::string> read_account_characters_record(const Value& value) {
  return read<AccountCharacters>(value);
}
std::expected<AccountCharacters, std::string> parse_account_characters(std::string_view text) {
  return parse<AccountCharacters>(text);
}

}  // namespace quorvane::forever
