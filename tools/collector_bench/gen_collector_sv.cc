// Writes a collector add-on file (WowQuorvane.lua) laid out as the game saves it: tab-indented
// ["key"] = value tables with trailing commas and "-- [n]" after list items. The sightings table
// holds a handful of characters, the client facts, many small fact entries of mixed kinds and two
// "older" streams; the add-on's database beside it holds pending and collected trophies.
// With --rotating the sightings table holds one stream only: its facts go round four kinds in
// turn ("npc", "quest_done", "vendor", "quest_spot"), each seen by one of the eight characters,
// and there are no "older" entries.
// Usage: gen_collector_sv OUT.lua SIZE_MB [seed] [--rotating]
//        gen_collector_sv OUT.lua --streams N RECORDS [seed]
// The second form writes RECORDS fact entries spread evenly over N streams that share one client:
// N - 1 "older" entries and the current stream, as a table collected over many sessions of one
// game client looks. The same seed gives the same records in the same gathered order whatever N
// is, so N = 1 is the same records as one stream.
// The same arguments give the same file; missing folders on the way to OUT are created.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../common/bench_rng.h"

namespace {

using quorvane::bench::Rng;

constexpr const char* REALMS[] = {"Ashfall", "Stormreach", "Grimhollow"};
constexpr const char* SYLLABLES[] = {"ka", "zel", "vor", "an",  "thi",
                                     "ra", "mor", "dun", "eli", "ash"};
constexpr const char* ZONES[] = {"Elwynn Forest", "Durotar",  "Tanaris",  "Winterspring",
                                 "Stranglethorn", "Silithus", "Westfall", "The Barrens",
                                 "Felwood",       "Duskwood", "Badlands", "Azshara"};
constexpr const char* NODE_KINDS[] = {"herb", "ore", "chest", "fish", "treasure"};
constexpr const char* NODE_NAMES[] = {"Peacebloom",      "Copper Vein",    "Silverleaf",
                                      "Mithril Deposit", "Battered Chest", "Firebloom",
                                      "Thorium Vein",    "Sungrass"};
constexpr const char* SERVICES[] = {"repair", "innkeeper", "flight", "bank", "stable", "auction"};
constexpr const char* SOURCES[] = {"npc", "object", "item"};
constexpr const char* HOW[] = {"vendor", "drop", "trainer", "quest"};
constexpr const char* RULESETS[] = {"Normal", "Hardcore", "PvP"};
constexpr const char* FACTIONS[] = {"Horde", "Alliance"};
constexpr const char* SUFFIXES[] = {"of the Bear", "of the Eagle", "of the Monkey", "of Stamina"};
constexpr const char* WORDS[] = {"The",    "Lost",     "Scourge", "Call",    "of",   "Fire",
                                 "Broken", "Supplies", "Crystal", "Wanted:", "Vale", "Tablet"};
constexpr const char* ROLES[] = {"start", "end", "objective"};

// The kinds written, with how often each comes up (out of the weights' sum): the common
// sightings of a play session first.
struct KindWeight {
  std::string_view kind;
  int weight;
};
constexpr KindWeight KINDS[] = {
    {"npc", 18},         {"node", 14},        {"vendor", 8},        {"drop", 8},
    {"loot", 6},         {"area", 4},         {"item", 5},          {"service", 3},
    {"trainer", 2},      {"auction", 6},      {"kill_xp", 6},       {"entrance", 1},
    {"quest_start", 2},  {"quest_end", 2},    {"encounter", 1},     {"boss_loot", 1},
    {"quest_done", 2},   {"quest_spot", 3},   {"quest_place", 2},   {"quest_after", 1},
    {"flight_node", 1},  {"flight_cost", 1},  {"flight_time", 1},   {"item_suffix", 1},
    {"quest_accept", 2}, {"quest_reward", 1}, {"recipe_source", 1}, {"quest_objectives", 1},
};

class Writer {
 public:
  explicit Writer(std::uint64_t seed) : rng_(seed) {
    for (int i = 0; i < 8; ++i) {
      characters_.push_back(name(2 + rng_.below(2)) + "-" + rng_.pick(REALMS));
    }
  }

  std::string& text() { return out_; }

  void sightings(std::size_t target_bytes, bool rotating) {
    if (rotating) {
      rotating_sightings(target_bytes);
      return;
    }
    sightings_head();
    // The two older streams take a tenth of the file each, the current one the rest.
    const std::size_t older_bytes = target_bytes / 10;
    open_key(1, "facts");
    fact_list(2, target_bytes - 2 * older_bytes);
    close_key(1);
    field(1, "id", quoted("3f9a1c0e7b2d4a6f8e5c1b0a9d7e6f21"));
    open_key(1, "older");
    for (int n = 1; n <= 2; ++n) {
      open_item(2);
      client(3, "client", 11200 + n);
      open_key(3, "facts");
      fact_list(4, out_.size() + older_bytes);
      close_key(3);
      close_item(2, n);
    }
    close_key(1);
    field(1, "seq", std::to_string(1 + rng_.below(500)));
    field(1, "v", "1");
    line(0, "}");
  }

  // RECORDS fact entries over N streams of one client (see the usage above).
  void sightings_in_streams(std::size_t streams, std::size_t records) {
    std::vector<std::string> entries;
    entries.reserve(records);
    for (std::size_t i = 0; i < records; ++i) entries.push_back(fact_entry());
    // Entry i goes to stream i * N / RECORDS: the older entries first, the current one last.
    const auto first_of = [&](std::size_t stream) { return stream * records / streams; };
    sightings_head();
    open_key(1, "facts");
    put_entries(2, entries, first_of(streams - 1), records);
    close_key(1);
    field(1, "id", quoted("3f9a1c0e7b2d4a6f8e5c1b0a9d7e6f21"));
    open_key(1, "older");
    for (std::size_t n = 0; n + 1 < streams; ++n) {
      open_item(2);
      client(3, "client", 11305);
      open_key(3, "facts");
      put_entries(4, entries, first_of(n), first_of(n + 1));
      close_key(3);
      close_item(2, n + 1);
    }
    close_key(1);
    field(1, "seq", std::to_string(1 + rng_.below(500)));
    field(1, "v", "1");
    line(0, "}");
  }

  void database() {
    line(0, "WowQuorvaneDB = {");
    open_key(1, "collected");
    int item = 10000;
    for (int i = 0; i < 400; ++i) {
      item += 1 + rng_.below(60);
      open_number_key(2, item);
      field(3, "at", std::to_string(1'700'000'000 + rng_.below(30'000'000)));
      field(3, "npc", std::to_string(rng_.between(100, 20000)));
      close_key(2);
    }
    close_key(1);
    open_key(1, "pending");
    int npc = 400;
    for (int i = 0; i < 40; ++i) {
      npc += 1 + rng_.below(400);
      open_number_key(2, npc);
      field(3, "kills", std::to_string(1 + rng_.below(30)));
      field(3, "name", quoted(name(3)));
      field(3, "zone", quoted(rng_.pick(ZONES)));
      close_key(2);
    }
    close_key(1);
    field(1, "schemaVersion", "1");
    line(0, "}");
  }

 private:
  // The table's opening, its characters and its client facts, the same in every form.
  void sightings_head() {
    line(0, "WowQuorvaneSightings = {");
    open_key(1, "characters");
    for (const std::string& key : characters_) character(2, key);
    close_key(1);
    client(1, "client", 11305);
  }

  // One current stream whose facts take the four kinds in turn.
  void rotating_sightings(std::size_t target_bytes) {
    sightings_head();
    open_key(1, "facts");
    constexpr std::string_view ROTATION[] = {"npc", "quest_done", "vendor", "quest_spot"};
    // The closing lines after the list take a few hundred bytes of the target.
    const std::size_t end_size = target_bytes > 512 ? target_bytes - 512 : 0;
    std::size_t n = 0;
    while (out_.size() < end_size) {
      open_item(2);
      text_field(3, "c", rng_.pick_from(characters_));
      open_key(3, "d");
      const std::string_view kind = ROTATION[n % 4];
      text_field(4, "k", kind);
      record(4, kind);
      close_key(3);
      close_item(2, ++n);
    }
    close_key(1);
    field(1, "id", quoted("3f9a1c0e7b2d4a6f8e5c1b0a9d7e6f21"));
    field(1, "seq", std::to_string(1 + rng_.below(500)));
    field(1, "v", "1");
    line(0, "}");
  }

  void line(int depth, std::string_view text) {
    out_.append(static_cast<std::size_t>(depth), '\t');
    out_ += text;
    out_ += '\n';
  }
  void open_key(int depth, std::string_view key) {
    line(depth, "[\"" + std::string(key) + "\"] = {");
  }
  void open_number_key(int depth, int key) {
    std::string text = "[";
    text += std::to_string(key);
    text += "] = {";
    line(depth, text);
  }
  void open_item(int depth) { line(depth, "{"); }
  void close_key(int depth) { line(depth, "},"); }
  void close_item(int depth, std::size_t n) { line(depth, "}, -- [" + std::to_string(n) + "]"); }
  void field(int depth, std::string_view key, std::string_view lua_value) {
    line(depth, "[\"" + std::string(key) + "\"] = " + std::string(lua_value) + ",");
  }
  void int_field(int depth, std::string_view key, int low, int high) {
    field(depth, key, std::to_string(rng_.between(low, high)));
  }
  void text_field(int depth, std::string_view key, std::string_view text) {
    field(depth, key, quoted(text));
  }
  // Texts are appended piece by piece here: g++ 12 at -O3 warns (wrongly) of an overlap in a
  // concatenation that starts with a short literal.
  static std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    out += s;
    out += '"';
    return out;
  }

  std::string name(int syllables) {
    std::string s;
    for (int i = 0; i < syllables; ++i) s += rng_.pick(SYLLABLES);
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
  }
  // A fraction of the map's width or height, as the add-on rounds it.
  std::string fraction() {
    const int n = rng_.below(10000);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0.%04d", n);
    return buffer;
  }
  std::string quest_title() {
    return std::string(rng_.pick(WORDS)) + " " + rng_.pick(WORDS) + " " + rng_.pick(WORDS);
  }

  void character(int d, const std::string& key) {
    open_key(d, key);
    int_field(d + 1, "class", 1, 11);
    text_field(d + 1, "faction", rng_.pick(FACTIONS));
    if (rng_.chance(60)) text_field(d + 1, "guild", name(3));
    int_field(d + 1, "level", 1, 60);
    text_field(d + 1, "name", key.substr(0, key.find('-')));
    int_field(d + 1, "race", 1, 8);
    text_field(d + 1, "ruleset", rng_.pick(RULESETS));
    close_key(d);
  }

  void client(int d, std::string_view key, int build) {
    open_key(d, key);
    field(d + 1, "build", std::to_string(build));
    text_field(d + 1, "gameVersion", "1.15." + std::to_string(build % 10));
    text_field(d + 1, "locale", "enUS");
    field(d + 1, "region", "1");
    text_field(d + 1, "ruleset", "Normal");
    text_field(d + 1, "version", "1.15." + std::to_string(build % 10));
    close_key(d);
  }

  void position(int d) {
    int_field(d, "map", 1400, 1460);
    field(d, "x", fraction());
    field(d, "y", fraction());
  }

  std::string_view pick_kind() {
    static const int total = [] {
      int sum = 0;
      for (const KindWeight& k : KINDS) sum += k.weight;
      return sum;
    }();
    int roll = rng_.below(total);
    for (const KindWeight& k : KINDS) {
      if (roll < k.weight) return k.kind;
      roll -= k.weight;
    }
    return KINDS[0].kind;
  }

  // The record's members other than "k", in the order the game happens to write them.
  void record(int d, std::string_view kind) {
    if (kind == "npc") {
      int_field(d, "npc", 1, 20000);
      position(d);
      text_field(d, "name", name(3));
      int_field(d, "level", 1, 63);
    } else if (kind == "drop") {
      text_field(d, "from", rng_.pick(SOURCES));
      int_field(d, "id", 1, 20000);
      int_field(d, "item", 1, 24000);
    } else if (kind == "loot") {
      text_field(d, "from", rng_.pick(SOURCES));
      int_field(d, "id", 1, 20000);
      int_field(d, "opens", 1, 40);
      int_field(d, "items", 1, 80);
    } else if (kind == "node") {
      text_field(d, "kind", rng_.pick(NODE_KINDS));
      position(d);
      text_field(d, "name", rng_.pick(NODE_NAMES));
    } else if (kind == "area") {
      position(d);
      text_field(d, "name", rng_.pick(ZONES));
    } else if (kind == "item") {
      int_field(d, "item", 1, 24000);
      text_field(d, "name", name(3));
      int_field(d, "quality", 0, 5);
    } else if (kind == "vendor") {
      int_field(d, "npc", 1, 20000);
      int_field(d, "item", 1, 24000);
      int_field(d, "price", 1, 200000);
    } else if (kind == "service") {
      int_field(d, "npc", 1, 20000);
      text_field(d, "service", rng_.pick(SERVICES));
    } else if (kind == "trainer") {
      int_field(d, "npc", 1, 20000);
      int_field(d, "spell", 1, 30000);
      text_field(d, "name", name(3));
      int_field(d, "rank", 1, 10);
      int_field(d, "price", 10, 100000);
    } else if (kind == "auction") {
      text_field(d, "ruleset", rng_.pick(RULESETS));
      text_field(d, "faction", rng_.pick(FACTIONS));
      int_field(d, "item", 1, 24000);
      int_field(d, "min", 1, 500000);
      int_field(d, "median", 1, 900000);
      int_field(d, "qty", 1, 400);
      int_field(d, "day", 19700, 20100);
    } else if (kind == "kill_xp") {
      int_field(d, "npc", 1, 20000);
      int_field(d, "level", 1, 63);
      int_field(d, "plevel", 1, 60);
      int_field(d, "xp", 1, 2000);
      int_field(d, "n", 1, 50);
    } else if (kind == "entrance") {
      int_field(d, "instance", 30, 540);
      position(d);
    } else if (kind == "quest_start" || kind == "quest_end") {
      int_field(d, "quest", 1, 9000);
      text_field(d, "by", rng_.pick(SOURCES));
      int_field(d, "id", 1, 20000);
    } else if (kind == "encounter") {
      int_field(d, "encounter", 600, 1120);
      int_field(d, "difficulty", 1, 9);
      int_field(d, "kills", 0, 12);
      int_field(d, "wipes", 0, 30);
    } else if (kind == "boss_loot") {
      int_field(d, "encounter", 600, 1120);
      int_field(d, "item", 1, 24000);
      int_field(d, "n", 1, 5);
    } else if (kind == "quest_done") {
      int_field(d, "quest", 1, 9000);
      int_field(d, "level", 1, 60);
    } else if (kind == "quest_spot") {
      int_field(d, "quest", 1, 9000);
      int_field(d, "i", 1, 4);
      position(d);
    } else if (kind == "quest_place") {
      int_field(d, "quest", 1, 9000);
      text_field(d, "role", rng_.pick(ROLES));
      position(d);
    } else if (kind == "quest_after") {
      int_field(d, "quest", 1, 9000);
      int_field(d, "after", 1, 9000);
    } else if (kind == "flight_node") {
      int_field(d, "node", 1, 400);
      text_field(d, "name", rng_.pick(ZONES));
      position(d);
    } else if (kind == "flight_cost") {
      int_field(d, "from", 1, 400);
      int_field(d, "to", 1, 400);
      int_field(d, "price", 50, 10000);
    } else if (kind == "flight_time") {
      int_field(d, "from", 1, 400);
      int_field(d, "to", 1, 400);
      int_field(d, "secs", 30, 600);
    } else if (kind == "item_suffix") {
      int_field(d, "item", 1, 24000);
      text_field(d, "suffix", rng_.pick(SUFFIXES));
    } else if (kind == "quest_accept") {
      int_field(d, "quest", 1, 9000);
      int_field(d, "class", 1, 11);
      int_field(d, "race", 1, 8);
      int_field(d, "level", 1, 60);
    } else if (kind == "quest_reward") {
      int_field(d, "quest", 1, 9000);
      int_field(d, "item", 1, 24000);
    } else if (kind == "recipe_source") {
      int_field(d, "recipe", 1, 24000);
      text_field(d, "how", rng_.pick(HOW));
      int_field(d, "npc", 1, 20000);
    } else if (kind == "quest_objectives") {
      int_field(d, "quest", 1, 9000);
      text_field(d, "title", quest_title());
      open_key(d, "text");
      const int n = 1 + rng_.below(3);
      for (int i = 1; i <= n; ++i) {
        line(d + 1, quoted(name(2) + " slain: 0/" + std::to_string(5 + i)) + ", -- [" +
                        std::to_string(i) + "]");
      }
      close_key(d);
    }
  }

  // One fact entry's text at depth 0, its lines ending in a line break.
  std::string fact_entry() {
    std::string kept;
    std::swap(kept, out_);
    fact_fields(0);
    std::swap(kept, out_);
    return kept;
  }

  // Entries [from, to) of `entries` as the list items of a facts table at depth `d`.
  void put_entries(int d, const std::vector<std::string>& entries, std::size_t from,
                   std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      open_item(d);
      std::size_t at = 0;
      const std::string& text = entries[i];
      while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out_.append(static_cast<std::size_t>(d + 1), '\t');
        out_.append(text, at, end - at + 1);
        at = end + 1;
      }
      close_item(d, i - from + 1);
    }
  }

  // The members of one fact entry: "c", the character that saw it, and "d", the record.
  void fact_fields(int d) {
    // Most facts name a listed character, a few one that is not listed, some none at all.
    if (rng_.chance(90)) {
      text_field(d, "c", rng_.chance(95) ? rng_.pick_from(characters_) : name(2) + "-Gone");
    }
    open_key(d, "d");
    const std::string_view kind = pick_kind();
    text_field(d + 1, "k", kind);
    record(d + 1, kind);
    close_key(d);
  }

  // Fact entries until the text reaches `end_size` bytes.
  void fact_list(int d, std::size_t end_size) {
    std::size_t n = 0;
    while (out_.size() < end_size) {
      open_item(d);
      fact_fields(d + 1);
      close_item(d, ++n);
    }
  }

  Rng rng_;
  std::string out_;
  std::vector<std::string> characters_;
};

}  // namespace

int usage(const char* program) {
  std::fprintf(
      stderr,
      "usage: %s OUT.lua SIZE_MB [seed] [--rotating]\n       %s OUT.lua --streams N RECORDS "
      "[seed]\n",
      program, program);
  return 2;
}

int main(int argc, char** argv) {
  bool rotating = false;
  if (argc > 1 && std::string_view(argv[argc - 1]) == "--rotating") {
    rotating = true;
    --argc;
  }
  const bool in_streams = argc >= 3 && std::string_view(argv[2]) == "--streams";
  const int seed_at = in_streams ? 5 : 3;
  if (argc < seed_at || argc > seed_at + 1 || (rotating && in_streams)) return usage(argv[0]);
  const std::filesystem::path out = argv[1];
  const std::uint64_t seed = argc == seed_at + 1 ? std::strtoull(argv[seed_at], nullptr, 10) : 13;

  Writer writer(seed);
  if (in_streams) {
    const long streams = std::atol(argv[3]);
    const long records = std::atol(argv[4]);
    if (streams < 1 || records < streams) {
      std::fprintf(stderr, "N must be at least 1 and RECORDS at least N\n");
      return 2;
    }
    writer.sightings_in_streams(static_cast<std::size_t>(streams),
                                static_cast<std::size_t>(records));
  } else {
    const double mb = std::atof(argv[2]);
    if (!(mb > 0)) {
      std::fprintf(stderr, "SIZE_MB must be a positive number\n");
      return 2;
    }
    writer.sightings(static_cast<std::size_t>(mb * 1024 * 1024), rotating);
  }
  writer.database();

  std::error_code ec;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  std::FILE* file = std::fopen(out.c_str(), "wb");
  if (file == nullptr) {
    std::perror(out.c_str());
    return 1;
  }
  const std::string& text = writer.text();
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(out.c_str());
    return 1;
  }
  std::printf("%s: %.1f MB\n", out.c_str(), static_cast<double>(text.size()) / (1024.0 * 1024.0));
  return 0;
}
