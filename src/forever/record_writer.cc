/*
 * Writes the cache records as compact JSON by hand. Each record type has a write overload that
 * opens an ObjectWriter on the shared output string and appends its keys in a fixed order,
 * recursing through the overloads for numbers, strings, optionals, lists and nested records.
 * ObjectWriter's constructor and destructor bracket an object with braces, so every member must be
 * written while its writer is alive. The public functions each start an empty string, write one
 * top-level object and return it.
 */
#include "forever/record_writer.h"

#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quorvane::forever {

namespace {

// Appends one object's members in the order they are written.
class ObjectWriter {
 public:
  // The opening brace goes out at construction and the closing one at destruction, so the writer's
  // scope decides where the object ends; a writer nested inside another closes first.
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectWriter() { out_.push_back('}'); }
  ObjectWriter(const ObjectWriter&) = delete;
  // Copying is refused because a copy would write a second closing brace into the same string.
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Writes the separator, the quoted name and the colon, then hands back the buffer for the value;
  // exactly one value must be written to it before the next key(), or the text is not valid JSON.
  std::string& key(std::string_view name) {
    // first_ leaves out the comma before the first member only: keys a then b give {"a":…,"b":…}.
    if (!first_) out_.push_back(',');
    first_ = false;
    base::append_json_string(out_, name);
    out_.push_back(':');
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Whole numbers go out as plain digits with no fraction or exponent, the only form the reader
// accepts for integer fields.
void write(std::string& out, std::int64_t v) {
  out += std::to_string(v);
}
void write(std::string& out, std::uint64_t v) {
  out += std::to_string(v);
}
// The golden test shows what format_json_number gives: 415 becomes 415.0 and infinity becomes
// null.
void write(std::string& out, double v) {
  out += base::format_json_number(v);
}
void write(std::string& out, const std::string& v) {
  base::append_json_string(out, v);
}
// Any-JSON-value fields go out in canonical form, with object keys in byte order whatever order
// the value holds them in.
void write(std::string& out, const base::Value& v) {
  out += base::to_json_canonical(v);
}
// Declared before the templates so that the unqualified calls inside them can find the record
// overloads.
void write(std::string& out, const Recipe& v);
void write(std::string& out, const Tier& v);
void write(std::string& out, const Profession& v);
void write(std::string& out, const Equipment& v);
void write(std::string& out, const GuildRef& v);
void write(std::string& out, const MemberCharacter& v);
void write(std::string& out, const MemberResponse& v);
void write(std::string& out, const GuildMember& v);
void write(std::string& out, const GuildInfo& v);

template <typename T>
void write(std::string& out, const std::optional<T>& v) {
  // An absent optional writes null, so every key is present in the output; the reader treats null
  // and a missing key alike for optional fields.
  if (v) {
    write(out, *v);
  } else {
    out += "null";
  }
}

template <typename T>
void write(std::string& out, const std::vector<T>& list) {
  out.push_back('[');
  // Elements are joined by commas with none before the first; an empty vector writes [].
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    write(out, list[i]);
  }
  out.push_back(']');
}

void write(std::string& out, const Recipe& v) {
  ObjectWriter o(out);
  write(o.key("id"), v.id);
  write(o.key("name"), v.name);
}

void write(std::string& out, const Tier& v) {
  ObjectWriter o(out);
  write(o.key("id"), v.id);
  write(o.key("name"), v.name);
  write(o.key("skill"), v.skill);
  write(o.key("maxSkill"), v.max_skill);
  // Each recipe goes through the vector template and then the Recipe writer above.
  write(o.key("recipes"), v.recipes);
}

void write(std::string& out, const Profession& v) {
  ObjectWriter o(out);
  write(o.key("id"), v.id);
  write(o.key("name"), v.name);
  write(o.key("kind"), v.kind);
  write(o.key("tiers"), v.tiers);
}

void write(std::string& out, const Equipment& v) {
  ObjectWriter o(out);
  write(o.key("slot"), v.slot);
  write(o.key("itemId"), v.item_id);
  write(o.key("name"), v.name);
  write(o.key("itemLevel"), v.item_level);
  write(o.key("quality"), v.quality);
}

void write(std::string& out, const GuildRef& v) {
  ObjectWriter o(out);
  write(o.key("id"), v.id);
  write(o.key("name"), v.name);
  write(o.key("slug"), v.slug);
}

void write(std::string& out, const MemberCharacter& v) {
  ObjectWriter o(out);
  write(o.key("slug"), v.slug);
  write(o.key("name"), v.name);
  write(o.key("surname"), v.surname);
  write(o.key("level"), v.level);
  write(o.key("classId"), v.class_id);
  write(o.key("raceId"), v.race_id);
  write(o.key("averageItemLevel"), v.average_item_level);
  write(o.key("equippedItemLevel"), v.equipped_item_level);
  write(o.key("lastLogin"), v.last_login);
  write(o.key("guild"), v.guild);
}

void write(std::string& out, const MemberResponse& v) {
  ObjectWriter o(out);
  write(o.key("fetchedAt"), v.fetched_at);
  write(o.key("character"), v.character);
  write(o.key("professions"), v.professions);
  write(o.key("equipment"), v.equipment);
  write(o.key("specializations"), v.specializations);
}

void write(std::string& out, const GuildMember& v) {
  ObjectWriter o(out);
  write(o.key("name"), v.name);
  write(o.key("surname"), v.surname);
  write(o.key("slug"), v.slug);
  write(o.key("level"), v.level);
  write(o.key("classId"), v.class_id);
  write(o.key("raceId"), v.race_id);
  write(o.key("rank"), v.rank);
}

void write(std::string& out, const GuildInfo& v) {
  ObjectWriter o(out);
  write(o.key("id"), v.id);
  write(o.key("name"), v.name);
  write(o.key("slug"), v.slug);
  write(o.key("faction"), v.faction);
  write(o.key("memberCount"), v.member_count);
  write(o.key("createdAt"), v.created_at);
}

}  // namespace

// serialize_guild_file reuses this same MemberResponse writer for each value of `details`.
std::string serialize_character_file(const MemberResponse& member) {
  std::string out;
  write(out, member);
  return out;
}

std::string serialize_guild_file(const GuildFile& guild) {
  std::string out;
  {
    // The inner block ends o's life, and so writes its closing brace, before out is returned.
    ObjectWriter o(out);
    write(o.key("fetchedAt"), guild.fetched_at);
    write(o.key("guild"), guild.guild);
    write(o.key("members"), guild.members);
    // std::map orders std::string keys by their bytes, as the file wants.
    ObjectWriter details(o.key("details"));
    // `details` opens on the buffer that key() returns, so its braces sit inside the outer object;
    // its writer is destroyed before o, giving "}}" in the right order, and map iteration gives
    // the slugs in byte order.
    for (const auto& [slug, member] : guild.details) write(details.key(slug), member);
  }
  return out;
}

std::string serialize_account_characters(const AccountCharacters& list) {
  std::string out;
  {
    // The same block pattern as the guild file, so the closing brace is written before the return.
    ObjectWriter o(out);
    write(o.key("fetchedAt"), list.fetched_at);
    write(o.key("savedAt"), list.saved_at);
    write(o.key("account"), list.account);
    write(o.key("characters"), list.characters);
  }
  return out;
}

}  // namespace quorvane::forever
