#include "sheet/local_characters.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "base/json.h"
#include "base/path_text.h"
#include "base/processors.h"
#include "base/value_arena.h"
#include "sheet/read_rules.h"

namespace quorvane::sheet {

using base::Value;

namespace {

// The summaries of an account list, as values, are a tree built in one go: they take their memory
// from an arena's chunks, about this many bytes for each character, rather than from one `malloc`
// each, which on a list of thousands spends most of its time growing the heap a page at a time.
constexpr std::size_t SUMMARY_BYTES = std::size_t{2} << 10;

// A list this long or longer is summarised on several threads, each taking at least this many.
constexpr std::size_t CHARACTERS_PER_THREAD = 128;
constexpr std::size_t MAX_SUMMARY_THREADS = 8;

// The derived value's own type, so that its slot is its own.
struct SummaryValues {
  base::List values;
};

base::List build_summary_values(const std::vector<wow::LoadedDb>& databases) {
  std::vector<CharacterSummary> summaries = summaries_of(databases);
  base::ValueArena arena(summaries.size() * SUMMARY_BYTES);
  const base::ValueArena::Use use(arena);
  base::List values;
  values.reserve(summaries.size());
  for (const CharacterSummary& summary : summaries) {
    values.push_back(character_summary_to_value(summary));
  }
  return values;
}

}  // namespace

bool is_sample_data(const Value& database) {
  const Value* sample = database.get("sample");
  return sample != nullptr && sample->is_bool() && sample->as_bool();
}

std::vector<CharacterSummary> summaries_of(const std::vector<wow::LoadedDb>& databases) {
  struct Character {
    const base::String* key;
    const Value* value;
    std::uint64_t file_time;
  };
  std::vector<Character> characters;
  for (const wow::LoadedDb& db : databases) {
    if (!db.database) continue;
    const base::Map* map = db.database->get_map("characters");
    if (map == nullptr) continue;
    for (const auto* entry : entries_in_key_order(*map)) {
      if (entry->second.is_map())
        characters.push_back({&entry->first, &entry->second, db.mtime_secs});
    }
  }
  // Each character is summarised on its own, so a long list is shared among threads, each filling
  // its own stretch of the result.
  std::vector<CharacterSummary> summaries(characters.size());
  std::vector<std::exception_ptr> failed(MAX_SUMMARY_THREADS);
  auto summarise = [&](std::size_t part, std::size_t from, std::size_t to) {
    try {
      for (std::size_t i = from; i < to; ++i) {
        summaries[i] =
            character_summary(*characters[i].key, *characters[i].value, characters[i].file_time);
      }
    } catch (...) {
      failed[part] = std::current_exception();
    }
  };
  const std::size_t threads = std::min<std::size_t>(
      {base::usable_processors(), MAX_SUMMARY_THREADS, characters.size() / CHARACTERS_PER_THREAD});
  const std::size_t per =
      threads < 2 ? characters.size() : (characters.size() + threads - 1) / threads;
  // Room for every helper first: a list that had to grow once threads run could not be undone.
  std::vector<std::thread> helpers;
  helpers.reserve(threads);
  std::size_t part = 1;
  for (std::size_t from = per; from < characters.size(); from += per, ++part) {
    const std::size_t to = std::min(characters.size(), from + per);
    try {
      helpers.emplace_back(summarise, part, from, to);
    } catch (const std::system_error&) {
      summarise(part, from, to);  // no thread to spare: this one does the stretch too
    }
  }
  summarise(0, 0, std::min(per, characters.size()));
  for (auto& helper : helpers) helper.join();
  for (const auto& failure : failed) {
    if (failure) std::rethrow_exception(failure);
  }
  sort_summaries(summaries);
  return summaries;
}

std::shared_ptr<const base::List> summary_values(const std::vector<wow::LoadedDb>& databases) {
  const bool cached = !databases.empty() &&
                      std::all_of(databases.begin(), databases.end(),
                                  [](const wow::LoadedDb& db) { return db.derived != nullptr; });
  if (!cached) return std::make_shared<const base::List>(build_summary_values(databases));
  // Every database the list is built from, in order: the load it came from and the file time the
  // summaries were given.
  std::string version;
  for (const wow::LoadedDb& db : databases) {
    version += std::to_string(db.generation) + ":" + std::to_string(db.mtime_secs) + ";";
  }
  auto built = databases.front().derived->get<SummaryValues>(
      version, [&] { return SummaryValues{build_summary_values(databases)}; });
  return std::shared_ptr<const base::List>(built, &built->values);
}

LocalCharacters load_characters(wow::AddonDbCache& cache, std::optional<std::string> folder) {
  LocalCharacters list;
  const std::optional<std::filesystem::path> checked =
      folder ? base::path_from_text(*folder) : std::nullopt;
  if (!checked) return list;
  const std::filesystem::path& game = *checked;
  wow::LoadedAddonDbs loaded = wow::load_addon_dbs(cache, game);
  list.characters = summary_values(loaded.databases);
  for (const wow::LoadedDb& db : loaded.databases) {
    if (db.database && is_sample_data(*db.database)) list.sample = true;
  }
  list.addon = wow::addon_info(game, "Zelvik");
  list.files = loaded.databases.size();
  list.problem = std::move(loaded.last_error);
  list.folder = std::move(folder);
  return list;
}

Value local_characters_to_value(const LocalCharacters& list) {
  // The reply holds a copy of the cached summaries, made the same way they were.
  base::ValueArena arena(list.characters->size() * SUMMARY_BYTES);
  const base::ValueArena::Use use(arena);
  base::Map m;
  m.append("folder", list.folder ? Value(*list.folder) : Value());
  m.append("files", static_cast<std::int64_t>(std::min<std::uint64_t>(
                        list.files, std::numeric_limits<std::int64_t>::max())));
  m.append("characters", *list.characters);
  m.append("problem", list.problem ? Value(*list.problem) : Value());
  m.append("sample", list.sample);
  m.append("addon", list.addon ? wow::addon_info_to_value(*list.addon) : Value());
  return Value(std::move(m));
}

std::string serialize_local_characters(const LocalCharacters& list) {
  return base::to_json(local_characters_to_value(list));
}

}  // namespace quorvane::sheet
