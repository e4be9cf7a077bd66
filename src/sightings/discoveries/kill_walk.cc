#include "sightings/discoveries/kill_walk.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "sightings/discoveries/kill_values.h"

namespace quorvane::sightings {
namespace {

using base::Value;

// Tables deeper than this are never examined.
constexpr unsigned MAX_DEPTH = 8;

constexpr std::array<std::string_view, 10> COUNT_KEYS = {
    "kills",  "killcount", "kill_count", "numkills", "timeskilled",
    "killed", "count",     "n",          "total",    "amount"};
constexpr std::array<std::string_view, 7> ID_KEYS = {"npcid", "npc_id", "creatureid", "creature_id",
                                                     "mobid", "mob_id", "npc"};
constexpr std::array<std::string_view, 6> NAME_KEYS = {"name",    "mobname",  "mob_name",
                                                       "npcname", "npc_name", "creaturename"};

// Every field name above is ASCII of at most 12 bytes, and no code point lower-cases to ASCII
// from more than 3 bytes (the Kelvin sign becomes "k"): a longer key can match none of them.
constexpr std::size_t MAX_FIELD_KEY_BYTES = 12 * 3;

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Unicode lower case; ASCII text, by far the most common, skips the case mapper.
std::string lower(std::string_view text) {
  if (!is_ascii(text)) return base::to_lower_unicode(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The fields a record offers, each the first key (in key order) whose lower-case form is the
// earliest candidate of its list. One pass over the record's keys.
struct RecordFields {
  const Value* count = nullptr;
  bool count_says_kill = false;
  const Value* id = nullptr;
  const Value* name = nullptr;
};

template <std::size_t N>
void note(std::array<const Value*, N>& found, const std::array<std::string_view, N>& candidates,
          std::string_view lower_key, const Value* value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!found[i] && candidates[i] == lower_key) found[i] = value;
  }
}

template <std::size_t N>
std::optional<std::size_t> first_found(const std::array<const Value*, N>& found) {
  for (std::size_t i = 0; i < N; ++i) {
    if (found[i]) return i;
  }
  return std::nullopt;
}

RecordFields record_fields(const base::Map& record) {
  std::array<const Value*, COUNT_KEYS.size()> counts{};
  std::array<const Value*, ID_KEYS.size()> ids{};
  std::array<const Value*, NAME_KEYS.size()> names{};
  for (const auto& [key, value] : record) {
    if (key.empty() || key.size() > MAX_FIELD_KEY_BYTES) continue;
    const std::string lower_key = lower(key);
    note(counts, COUNT_KEYS, lower_key, &value);
    note(ids, ID_KEYS, lower_key, &value);
    note(names, NAME_KEYS, lower_key, &value);
  }
  RecordFields fields;
  if (auto i = first_found(counts)) {
    fields.count = counts[*i];
    fields.count_says_kill = COUNT_KEYS[*i].find("kill") != std::string_view::npos;
  }
  if (auto i = first_found(ids)) fields.id = ids[*i];
  if (auto i = first_found(names)) fields.name = names[*i];
  return fields;
}

std::optional<std::uint32_t> record_id(const Value* value) {
  if (!value || !value->is_int()) return std::nullopt;
  const std::int64_t id = value->as_int();
  if (id < 1 || id > 2'147'483'647) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

// Whether one entry (key, x) of a table reads as a kill count; a match is added to `local`.
// `keyed` tells a key-ordered table from a list, whose keys are positions and never ids or names.
bool try_entry(std::string_view key, const Value& x, bool keyed, KillCounters& local,
               bool& saw_kill_field) {
  if (x.is_number()) {
    if (!keyed) return false;
    const auto count = kill_count_of(x);
    if (!count) return false;
    if (auto id = parse_small_id(key)) {
      local.add_id(*id, *count);
      return true;
    }
    if (!is_name_text(key)) return false;
    local.add_name(std::string(key), *count);
    return true;
  }
  if (!x.is_map()) return false;

  const RecordFields fields = record_fields(x.as_map());
  if (!fields.count) return false;
  if (fields.count_says_kill) saw_kill_field = true;
  std::optional<std::uint32_t> id = record_id(fields.id);
  if (!id && keyed) id = parse_small_id(key);
  std::optional<std::string> name;
  if (fields.name && fields.name->is_string() && is_name_text(fields.name->as_string())) {
    name = fields.name->as_string();
  }
  const auto count = kill_count_of(*fields.count);
  if (!count) return false;
  if (id) {
    local.add_id(*id, *count, std::move(name));
  } else if (name) {
    local.add_name(std::move(*name), *count);
  } else if (keyed && is_name_text(key)) {
    local.add_name(std::string(key), *count);
  } else {
    return false;
  }
  return true;
}

bool is_table(const Value& value) {
  return value.is_map() || value.is_list();
}

}  // namespace

KillPath KillPath::with(std::string_view lower_element) const {
  return {.kill_word = kill_word || has_kill_word(lower_element),
          .noise_word = noise_word || has_noise_word(lower_element)};
}

void find_kill_counters(const Value& value, const KillPath& path, unsigned depth,
                        std::size_t& budget, KillCounters& out) {
  if (budget == 0 || depth > MAX_DEPTH || !is_table(value)) return;
  --budget;
  const bool keyed = value.is_map();
  const std::size_t entries = keyed ? value.as_map().size() : value.as_list().size();
  if (entries == 0) return;

  KillCounters local;
  std::size_t matches = 0;
  bool saw_kill_field = false;
  if (keyed) {
    for (const auto& [key, x] : value.as_map()) {
      if (try_entry(key, x, true, local, saw_kill_field)) ++matches;
    }
  } else {
    for (const Value& x : value.as_list()) {
      if (try_entry({}, x, false, local, saw_kill_field)) ++matches;
    }
  }

  // At least 90 percent of the entries must match; the products cannot overflow, as a table
  // has far fewer entries than 2^60.
  const bool mostly = matches > 0 && static_cast<std::uint64_t>(matches) * 10 >=
                                         static_cast<std::uint64_t>(entries) * 9;
  const bool good_context = path.kill_word && !path.noise_word;
  if (mostly && (good_context || (saw_kill_field && !path.noise_word))) {
    merge_kill_counters(out, local);
    return;
  }

  if (keyed) {
    for (const auto& [key, x] : value.as_map()) {
      if (!is_table(x)) continue;
      find_kill_counters(x, path.with(lower(key)), depth + 1, budget, out);
    }
  } else {
    // A list's keys are its positions, digits that hold no word: the path says the same.
    for (const Value& x : value.as_list()) {
      if (is_table(x)) find_kill_counters(x, path, depth + 1, budget, out);
    }
  }
}

KillCounters kill_counters_of(const luasv::SavedVariablesDocument& document,
                              std::string_view file_stem) {
  KillCounters out;
  std::size_t budget = KILL_TABLE_BUDGET;
  const KillPath file_path = KillPath{}.with(lower(file_stem));
  for (const auto& [name, value] : document) {
    find_kill_counters(value, file_path.with(lower(name)), 0, budget, out);
  }
  return out;
}

}  // namespace quorvane::sightings
