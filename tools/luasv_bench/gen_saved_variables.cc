// Writes a SavedVariables file shaped like the ones the game writes for the Zelvik add-on:
// tab-indented ["key"] = value tables, list items followed by "-- [n]" comments, item links.
// Usage: gen_saved_variables OUT.lua SIZE_MB [seed] [--sheet]
//        gen_saved_variables OUT.lua --characters N [seed]
//        gen_saved_variables OUT SIZE_MB [seed] --shape NAME [--files]
// The same arguments give the same file.
// --sheet lays the characters out as the character sheet reads them (a top-level `characters`
// table with identity, progress, gear slots, bags, bank, mail, quest log, professions and
// reputation), starting with a character keyed "Zelvik-Ashfall"; without it the output is the
// reader benchmark's file, unchanged. --characters writes N characters of the sheet layout, each
// about 16 KB (the shape of an account with many modest characters), also starting with
// "Zelvik-Ashfall".
// --shape writes one of the shapes of real SavedVariables folders instead (sv_shapes.h): addons,
// strings, combatlog, prices, sparse or large4, about SIZE_MB in all. Without --files OUT is one
// file holding the globals of every add-on of the shape; with --files OUT is a folder (made if
// missing) of one file per add-on, NAME.lua, of the sizes such files have (sparse and large4:
// about 4 MB each), to be read one after another as the game's folder is.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../common/bench_rng.h"
#include "sv_shapes.h"

namespace {

using quorvane::bench::Rng;

// Names drawn for the bracketed text of item_link, for the mail subjects of character() and for
// the objectives of sheet_character.
constexpr const char* ITEM_NAMES[] = {"Thunderfury",
                                      "Runecloth",
                                      "Heavy Leather",
                                      "Arcanite Bar",
                                      "Elixir of the Mongoose",
                                      "Major Healing Potion",
                                      "Black Lotus",
                                      "Dense Stone",
                                      "Thorium Ore",
                                      "Linen Bandage",
                                      "Hearthstone",
                                      "Cloak of Veiled Shadows",
                                      "Band of Accuria",
                                      "Tough Jerky",
                                      "Morning Glory Dew",
                                      "Greater Eternal Essence",
                                      "Large Brilliant Shard",
                                      "Felcloth",
                                      "Mooncloth",
                                      "Righteous Orb"};
// Colour fields written right after "|c" in item_link, one drawn per link.
constexpr const char* QUALITY_COLORS[] = {"ff9d9d9d", "ffffffff", "ff1eff00",
                                          "ff0070dd", "ffa335ee", "ffff8000"};
constexpr const char* CLASSES[] = {"WARRIOR", "PALADIN", "HUNTER",  "ROGUE", "PRIEST",
                                   "SHAMAN",  "MAGE",    "WARLOCK", "DRUID"};
constexpr const char* RACES[] = {"Human", "Dwarf",   "NightElf", "Gnome",
                                 "Orc",   "Scourge", "Tauren",   "Troll"};
constexpr const char* REALMS[] = {"Ashfall", "Stormreach", "Grimhollow", "Silverpine Vale"};
constexpr const char* FACTIONS[] = {"Argent Dawn",    "Cenarion Circle",
                                    "Timbermaw Hold", "Thorium Brotherhood",
                                    "Zandalar Tribe", "Hydraxian Waterlords"};
// Pieces that name() joins; each starts with a lower-case letter, which name() relies on when it
// turns the first letter into a capital.
constexpr const char* SYLLABLES[] = {"ka", "zel", "vor", "an",  "thi",
                                     "ra", "mor", "dun", "eli", "ash"};
constexpr const char* ZONES[] = {"Orgrimmar",    "Stormwind City",      "Tanaris",
                                 "Winterspring", "Eastern Plaguelands", "Silithus"};
constexpr const char* PROFESSIONS[] = {"Mining",     "Herbalism",     "Tailoring", "Alchemy",
                                       "Enchanting", "Blacksmithing", "Cooking",   "First Aid"};
// Used as quoted text for some of the sheet's reputation standings; the others get a bare number
// of 1 + below(8), so a reader meets both forms.
constexpr const char* STANDINGS[] = {"Hated",    "Hostile", "Unfriendly", "Neutral",
                                     "Friendly", "Honored", "Revered",    "Exalted"};
constexpr const char* QUEST_WORDS[] = {"The",     "Lost",     "Scourge", "Call",
                                       "of",      "Fire",     "Broken",  "Tablet",
                                       "Wanted:", "Supplies", "Crystal", "Vale"};

// How much a character of the sheet layout carries: bags, bank bags, and the bounds (exclusive)
// of its letters and quests.
struct CharacterShape {
  // Number of bags sheet_bags writes under "bags"; bank_bags is the count for "bank".
  int bags = 5;
  int bank_bags = 7;
  // Exclusive bound: sheet_character writes below(letters) letters, so the default 12 gives 0 to
  // 11, and quests works the same way.
  int letters = 12;
  int quests = 20;
};

// A character of an account with many modest ones: a smaller bank and fewer letters than the
// sheet file's characters, about 16 KB of text each (3,000 of them make a file of about 50 MB).
constexpr CharacterShape MODEST_CHARACTER{.bags = 5, .bank_bags = 5, .letters = 10, .quests = 20};

// Builds the whole text in out_ through small emitters that each append complete lines. Depth is
// the number of leading tabs, every entry ends with a comma, and list elements close with an index
// comment as the game writes them.
class Writer {
 public:
  // The seed alone fixes every draw, so the same seed and the same run_ call give the same text.
  explicit Writer(std::uint64_t seed) : rng_(seed) {}

  // Every emitted line passes through here: depth tabs, then the text, then a newline; depth 3,
  // for example, gives three tabs.
  void line(int depth, std::string_view text) {
    out_.append(static_cast<std::size_t>(depth), '\t');
    out_ += text;
    out_ += '\n';
  }
  void open_key(int depth, std::string_view key) {
    line(depth, "[\"" + std::string(key) + "\"] = {");
  }
  void open_item(int depth) { line(depth, "{"); }
  void close_key(int depth) { line(depth, "},"); }
  // Ends a list element with the game's index comment; close_item(2, 4) gives two tabs and "}, --
  // [4]". The caller passes the element's 1-based position.
  void close_item(int depth, int n) { line(depth, "}, -- [" + std::to_string(n) + "]"); }
  void field(int depth, std::string_view key, std::string_view lua_value) {
    line(depth, "[\"" + std::string(key) + "\"] = " + std::string(lua_value) + ",");
  }
  // Wraps in double quotes without escaping, so the text must hold no quote or backslash; callers
  // pass only fixed names, drawn names and item links.
  static std::string quoted(std::string_view s) {
    std::string q;
    q.reserve(s.size() + 2);
    q += '"';
    q += s;
    q += '"';
    return q;
  }

  std::string item_link() {
    // A draw of 500 gives id 1500 and a link like "|c<colour>|Hitem:1500::::::::60:::::|h[Black
    // Lotus]|h|r".
    const int id = 1000 + rng_.below(24000);
    return "|c" + std::string(rng_.pick(QUALITY_COLORS)) + "|Hitem:" + std::to_string(id) +
           "::::::::60:::::|h[" + rng_.pick(ITEM_NAMES) + "]|h|r";
  }
  std::string name(int syllables) {
    std::string s;
    for (int i = 0; i < syllables; ++i) s += rng_.pick(SYLLABLES);
    // Makes the first letter a capital by shifting it from the 'a'..'z' range to 'A'..'Z', so
    // "zel" then "ka" becomes "Zelka". Every caller asks for two or more syllables.
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
  }
  std::string decimal(int whole_max) {
    // The fraction is 1 + below(9999) written without leading zeros. A fraction draw of 41 gives
    // "57.42", so the text always has a dot and a non-zero fraction.
    return std::to_string(rng_.below(whole_max)) + "." + std::to_string(1 + rng_.below(9999));
  }

  // One character of run's layout, written under key at depth d. Its draws come in a fixed order,
  // field by field, so moving or adding a draw here changes every later value for the same seed,
  // and with it run's file.
  void character(int d, const std::string& key) {
    open_key(d, key);
    // This is the part before the first '-', so "Kazel-Ashfall" gives "Kazel". A key with no '-'
    // is used whole, because find returns npos.
    field(d + 1, "name", quoted(key.substr(0, key.find('-'))));
    field(d + 1, "class", quoted(rng_.pick(CLASSES)));
    field(d + 1, "race", quoted(rng_.pick(RACES)));
    field(d + 1, "level", std::to_string(1 + rng_.below(60)));
    field(d + 1, "money", std::to_string(rng_.below(50'000'000)));
    field(d + 1, "played", std::to_string(rng_.below(9'000'000)));
    field(d + 1, "xpPercent", decimal(100));
    field(d + 1, "resting", rng_.chance(50) ? "true" : "false");
    field(d + 1, "lastSeen", std::to_string(1'700'000'000 + rng_.below(30'000'000)));
    open_key(d + 1, "bags");
    for (int bag = 1; bag <= 5; ++bag) {
      open_item(d + 2);
      const int slots = 8 + rng_.below(14);
      for (int slot = 1; slot <= slots; ++slot) {
        // chance(60) chooses between a bare link string and a table with link, count and sometimes
        // soulbound, so one list holds both element forms.
        if (rng_.chance(60)) {
          line(d + 3, quoted(item_link()) + ", -- [" + std::to_string(slot) + "]");
        } else {
          open_item(d + 3);
          field(d + 4, "link", quoted(item_link()));
          field(d + 4, "count", std::to_string(1 + rng_.below(20)));
          if (rng_.chance(20)) field(d + 4, "soulbound", "true");
          close_item(d + 3, slot);
        }
      }
      close_item(d + 2, bag);
    }
    close_key(d + 1);
    open_key(d + 1, "bank");
    // The bank is a flat list of links and may be empty; its braces are written either way.
    const int bank = rng_.below(40);
    for (int i = 1; i <= bank; ++i) {
      line(d + 2, quoted(item_link()) + ", -- [" + std::to_string(i) + "]");
    }
    close_key(d + 1);
    open_key(d + 1, "mail");
    const int mails = rng_.below(6);
    for (int i = 1; i <= mails; ++i) {
      open_item(d + 2);
      field(d + 3, "sender", quoted(name(2)));
      field(d + 3, "subject", quoted(std::string("Auction successful: ") + rng_.pick(ITEM_NAMES)));
      field(d + 3, "money", std::to_string(rng_.below(1'000'000)));
      field(d + 3, "daysLeft", decimal(30));
      open_key(d + 3, "items");
      const int items = rng_.below(4);
      for (int j = 1; j <= items; ++j) {
        line(d + 4, quoted(item_link()) + ", -- [" + std::to_string(j) + "]");
      }
      close_key(d + 3);
      close_item(d + 2, i);
    }
    close_key(d + 1);
    open_key(d + 1, "quests");
    const int quests = rng_.below(20);
    for (int i = 0; i < quests; ++i) {
      // Quests are keyed by a bracketed number rather than listed, so no index comment follows and
      // close_key ends the entry.
      line(d + 2, std::string("[").append(std::to_string(100 + rng_.below(9000))).append("] = {"));
      field(d + 3, "title",
            quoted(std::string(rng_.pick(QUEST_WORDS)) + " " + rng_.pick(QUEST_WORDS) + " " +
                   rng_.pick(QUEST_WORDS)));
      field(d + 3, "complete", rng_.chance(30) ? "true" : "false");
      open_key(d + 3, "objectives");
      const int objectives = 1 + rng_.below(3);
      for (int j = 1; j <= objectives; ++j) {
        open_item(d + 4);
        field(d + 5, "done", std::to_string(rng_.below(10)));
        field(d + 5, "need", std::to_string(10));
        close_item(d + 4, j);
      }
      close_key(d + 3);
      close_key(d + 2);
    }
    close_key(d + 1);
    open_key(d + 1, "reputation");
    // Factions come in array order and chance(70) skips some, so the reputation table may be
    // empty.
    for (const char* faction : FACTIONS) {
      if (!rng_.chance(70)) continue;
      open_key(d + 2, faction);
      field(d + 3, "standing", std::to_string(1 + rng_.below(8)));
      field(d + 3, "value", std::to_string(rng_.below(42000) - 6000));
      close_key(d + 2);
    }
    close_key(d + 1);
    close_key(d);
  }

  void list_entry(int depth, int n, std::string_view lua_value) {
    line(depth, std::string(lua_value) + ", -- [" + std::to_string(n) + "]");
  }

  // Writes a table under key with `bags` elements. Each element has a size of 12 + below(16) and
  // an items list filled from slot 1 up to below(size + 1). A bag of size 20 therefore holds 0 to
  // 20 items, with no gaps.
  void sheet_bags(int d, std::string_view key, int bags) {
    open_key(d, key);
    for (int bag = 1; bag <= bags; ++bag) {
      open_item(d + 1);
      const int size = 12 + rng_.below(16);
      field(d + 2, "size", std::to_string(size));
      open_key(d + 2, "items");
      const int used = rng_.below(size + 1);
      for (int slot = 1; slot <= used; ++slot) {
        if (rng_.chance(60)) {
          list_entry(d + 3, slot, quoted(item_link()));
        } else {
          open_item(d + 3);
          field(d + 4, "link", quoted(item_link()));
          field(d + 4, "count", std::to_string(1 + rng_.below(20)));
          close_item(d + 3, slot);
        }
      }
      close_key(d + 2);
      close_item(d + 1, bag);
    }
    close_key(d);
  }

  // One character in the layout the character sheet reads, its sections always in the same order.
  // shape sets the bag counts and the bounds of letters and quests; the default is
  // CharacterShape's defaults.
  void sheet_character(int d, const std::string& key, const CharacterShape& shape = {}) {
    const std::string short_name = key.substr(0, key.find('-'));
    open_key(d, key);
    open_key(d + 1, "identity");
    field(d + 2, "name", quoted(short_name));
    field(d + 2, "fullName", quoted(key));
    field(d + 2, "class", quoted(rng_.pick(CLASSES)));
    field(d + 2, "race", quoted(rng_.pick(RACES)));
    field(d + 2, "sex", std::to_string(2 + rng_.below(2)));
    field(d + 2, "faction", quoted(rng_.chance(50) ? "Horde" : "Alliance"));
    if (rng_.chance(60)) field(d + 2, "guild", quoted(name(3)));
    close_key(d + 1);
    open_key(d + 1, "progress");
    field(d + 2, "level", std::to_string(1 + rng_.below(60)));
    field(d + 2, "zone", quoted(rng_.pick(ZONES)));
    field(d + 2, "subzone", quoted(name(2)));
    field(d + 2, "xp", std::to_string(rng_.below(100000)));
    field(d + 2, "xpMax", std::to_string(100000 + rng_.below(100000)));
    field(d + 2, "rested", decimal(150000));
    close_key(d + 1);
    field(d + 1, "money", std::to_string(rng_.below(50'000'000)));
    open_key(d + 1, "played");
    field(d + 2, "total", std::to_string(rng_.below(9'000'000)));
    close_key(d + 1);
    open_key(d + 1, "seen");
    field(d + 2, "_last", std::to_string(1'700'000'000 + rng_.below(30'000'000)));
    close_key(d + 1);
    open_key(d + 1, "gear");
    field(d + 2, "itemLevel", decimal(70));
    open_key(d + 2, "slots");
    // Every character has exactly 19 gear slots, each a bare link.
    for (int slot = 1; slot <= 19; ++slot) list_entry(d + 3, slot, quoted(item_link()));
    close_key(d + 2);
    close_key(d + 1);
    sheet_bags(d + 1, "bags", shape.bags);
    // The bank uses the same layout as the bags; only its count comes from bank_bags.
    sheet_bags(d + 1, "bank", shape.bank_bags);
    open_key(d + 1, "mail");
    open_key(d + 2, "letters");
    const int letters = rng_.below(shape.letters);
    for (int i = 1; i <= letters; ++i) {
      open_item(d + 3);
      field(d + 4, "sender", quoted(name(2)));
      field(d + 4, "money", std::to_string(rng_.below(1'000'000)));
      if (rng_.chance(10)) field(d + 4, "cod", std::to_string(rng_.below(10'000)));
      open_key(d + 4, "items");
      const int items = rng_.below(4);
      for (int j = 1; j <= items; ++j) list_entry(d + 5, j, quoted(item_link()));
      close_key(d + 4);
      close_item(d + 3, i);
    }
    close_key(d + 2);
    close_key(d + 1);
    open_key(d + 1, "questLog");
    const int quests = rng_.below(shape.quests);
    for (int i = 1; i <= quests; ++i) {
      open_item(d + 2);
      field(d + 3, "title",
            quoted(std::string(rng_.pick(QUEST_WORDS)) + " " + rng_.pick(QUEST_WORDS) + " " +
                   rng_.pick(QUEST_WORDS)));
      field(d + 3, "level", std::to_string(1 + rng_.below(60)));
      field(d + 3, "zone", quoted(rng_.pick(ZONES)));
      // The complete field is written as 1 only when drawn and left out otherwise, unlike
      // character()'s true/false field.
      if (rng_.chance(20)) field(d + 3, "complete", "1");
      open_key(d + 3, "objectives");
      const int objectives = 1 + rng_.below(3);
      for (int j = 1; j <= objectives; ++j) {
        // Both objective forms share this one count. The text form embeds it, as in "Runecloth:
        // 7/10", and the table form stores it as have, with need set to 10.
        const std::string have = std::to_string(rng_.below(11));
        if (rng_.chance(50)) {
          list_entry(d + 4, j, quoted(std::string(rng_.pick(ITEM_NAMES)) + ": " + have + "/10"));
        } else {
          open_item(d + 4);
          field(d + 5, "text", quoted(std::string(rng_.pick(ITEM_NAMES)) + " collected"));
          field(d + 5, "have", have);
          field(d + 5, "need", "10");
          close_item(d + 4, j);
        }
      }
      close_key(d + 3);
      close_item(d + 2, i);
    }
    close_key(d + 1);
    open_key(d + 1, "professions");
    const int professions = rng_.below(4);
    for (int i = 1; i <= professions; ++i) {
      open_item(d + 2);
      field(d + 3, "name", quoted(rng_.pick(PROFESSIONS)));
      field(d + 3, "rank", std::to_string(1 + rng_.below(300)));
      field(d + 3, "max", "300");
      close_item(d + 2, i);
    }
    close_key(d + 1);
    open_key(d + 1, "reputation");
    for (const char* faction : FACTIONS) {
      if (!rng_.chance(70)) continue;
      open_key(d + 2, faction);
      // Standing is either quoted text from STANDINGS or a bare number, chosen per faction.
      if (rng_.chance(50)) {
        field(d + 3, "standing", quoted(rng_.pick(STANDINGS)));
      } else {
        field(d + 3, "standing", std::to_string(1 + rng_.below(8)));
      }
      field(d + 3, "min", "0");
      field(d + 3, "max", "21000");
      field(d + 3, "value", std::to_string(rng_.below(21000)));
      close_key(d + 2);
    }
    close_key(d + 1);
    close_key(d);
  }

  // Writes a fixed first character, then random ones while out_ is below target_bytes. The size is
  // tested only between characters, so the file passes the target by up to one character. The
  // reserve adds 64 KiB on top of the target.
  std::string run_sheet(std::size_t target_bytes) {
    out_.reserve(target_bytes + 65536);
    // The text opens with a blank line before the global, and the global's closing brace carries
    // no comma.
    out_ += "\nZelvikDB = {\n";
    field(1, "version", quoted("1.4.2"));
    open_key(1, "characters");
    sheet_character(2, "Zelvik-Ashfall");
    while (out_.size() < target_bytes) {
      sheet_character(2, name(2 + rng_.below(3)) + "-" + rng_.pick(REALMS));
    }
    close_key(1);
    out_ += "}\n";
    // out_ is moved out, so each Writer serves one run; main builds a fresh Writer each time.
    return std::move(out_);
  }

  // `count` characters of the modest shape, each under its own key, the first "Zelvik-Ashfall".
  std::string run_characters(int count) {
    // This reserves about 17 KiB per character plus 64 KiB; 3,000 characters reserve 3,000 ×
    // 17,408 + 65,536 = 52,289,536 bytes.
    out_.reserve(static_cast<std::size_t>(count) * 17 * 1024 + 65536);
    out_ += "\nZelvikDB = {\n";
    field(1, "version", quoted("1.4.2"));
    open_key(1, "characters");
    // Holds every key written so far, including the fixed first one.
    std::set<std::string> keys;
    std::string key = "Zelvik-Ashfall";
    for (int i = 0; i < count; ++i) {
      keys.insert(key);
      sheet_character(2, key, MODEST_CHARACTER);
      // Names repeat sometimes, and a repeated key would replace its namesake in the table; after
      // a few tries a number (which no drawn name holds) makes the key new.
      key = name(2 + rng_.below(3)) + "-" + rng_.pick(REALMS);
      for (int tries = 0; tries < 8 && keys.contains(key); ++tries) {
        key = name(2 + rng_.below(3)) + "-" + rng_.pick(REALMS);
      }
      // If all eight redraws repeat, the loop index is appended; at i = 41 the key becomes, for
      // example, "Kazel-Ashfall41". The key drawn after the last character is never written.
      if (keys.contains(key)) key += std::to_string(i);
    }
    close_key(1);
    out_ += "}\n";
    return std::move(out_);
  }

  // Writes accounts ACCOUNT1, ACCOUNT2 and so on, each planned with 4 + below(10) characters of
  // two or three syllables. Both loops test the size, so the last account may hold fewer
  // characters. The second global, ZelvikSettings, always follows.
  std::string run(std::size_t target_bytes) {
    out_.reserve(target_bytes + 65536);
    out_ += "\nZelvikDB = {\n";
    field(1, "version", quoted("1.4.2"));
    field(1, "schema", "3");
    open_key(1, "accounts");
    int account = 0;
    while (out_.size() < target_bytes) {
      open_key(2, "ACCOUNT" + std::to_string(++account));
      field(3, "region", quoted("EU"));
      open_key(3, "characters");
      const int characters = 4 + rng_.below(10);
      for (int c = 0; c < characters && out_.size() < target_bytes; ++c) {
        character(4, name(2 + rng_.below(2)) + "-" + rng_.pick(REALMS));
      }
      close_key(3);
      close_key(2);
    }
    close_key(1);
    out_ += "}\nZelvikSettings = {\n";
    field(1, "minimap", "true");
    field(1, "scale", "1.25");
    out_ += "}\n";
    return std::move(out_);
  }

 private:
  // Every random choice in the file comes from this one generator, in the order the emitters call
  // it.
  Rng rng_;
  // The text being built; the emitters append to it and the run_ methods hand it back.
  std::string out_;
};

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s OUT.lua SIZE_MB [seed] [--sheet]\n       %s OUT.lua --characters N "
               "[seed]\n       %s OUT SIZE_MB [seed] --shape "
               "addons|strings|combatlog|prices|sparse|large4 [--files]\n",
               program, program, program);
  // Exit status 2 marks bad arguments, the same status as the size and count checks.
  return 2;
}

// Writes the text as one binary block ("wb", so newlines are not translated). It fails if fewer
// bytes went out or if fclose fails, since buffered bytes may reach the file only at the close.
// Each failure is reported by perror under the path.
bool write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

// Handles the --shape form. --shape takes the next argument as its name, --files may stand
// anywhere, and the rest are positional: OUT, SIZE_MB and an optional seed that defaults to 1.
int shape_main(int argc, char** argv) {
  std::vector<std::string_view> positional;
  std::string_view shape_name;
  bool files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A --shape with nothing after it falls through to the positional list, which leaves
    // shape_name empty.
    if (arg == "--shape" && i + 1 < argc) {
      shape_name = argv[++i];
    } else if (arg == "--files") {
      files = true;
    } else {
      positional.push_back(arg);
    }
  }
  // The name is checked before the positional count, so an unknown shape is reported even when the
  // other arguments are wrong.
  const auto shape = quorvane::bench::shape_named(shape_name);
  if (!shape) {
    std::fprintf(stderr, "unknown shape \"%.*s\"\n", static_cast<int>(shape_name.size()),
                 shape_name.data());
    return usage(argv[0]);
  }
  if (positional.size() < 2 || positional.size() > 3) return usage(argv[0]);
  const std::string out(positional[0]);
  // atof gives 0 for text that is not a number, and the positive check below rejects that.
  const double size_mb = std::atof(std::string(positional[1]).c_str());
  const std::uint64_t seed =
      positional.size() == 3 ? std::strtoull(std::string(positional[2]).c_str(), nullptr, 10) : 1;
  if (size_mb <= 0) {
    std::fprintf(stderr, "SIZE_MB must be positive\n");
    return 2;
  }
  if (files) {
    std::error_code error;
    // The error_code form reports failure in error instead of throwing; an already existing folder
    // is not an error.
    std::filesystem::create_directories(out, error);
    if (error) {
      std::fprintf(stderr, "%s: %s\n", out.c_str(), error.message().c_str());
      return 1;
    }
  }
  // SIZE_MB 2.5 gives 2,621,440 bytes; any fraction of a byte is dropped.
  const auto total = static_cast<std::size_t>(size_mb * 1024 * 1024);
  const bool ok = quorvane::bench::generate_shape(
      *shape, total, seed, files, [&](const std::string& name, const std::string& text) {
        // With --files each name is placed under the folder; without it, every write goes to OUT
        // itself.
        return write_file(files ? out + "/" + name : out, text);
      });
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // --shape anywhere selects the shape form before the other forms are tried, so there
    // --characters or --sheet would count as positional arguments.
    if (std::string_view(argv[i]) == "--shape") return shape_main(argc, argv);
  }
  std::string text;
  // --characters counts only as the second argument, with N after it and an optional seed: four or
  // five arguments, counting the program.
  if (argc >= 4 && std::string_view(argv[2]) == "--characters") {
    if (argc > 5) return usage(argv[0]);
    const long count = std::strtol(argv[3], nullptr, 10);
    const std::uint64_t seed = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1;
    // strtol gives 0 for text that is not a number, so that is rejected as well; the upper bound
    // also keeps the cast to int below exact.
    if (count <= 0 || count > 1'000'000) {
      std::fprintf(stderr, "N must be between 1 and 1000000\n");
      return 2;
    }
    text = Writer(seed).run_characters(static_cast<int>(count));
  } else {
    bool sheet = false;
    // --sheet counts only as the last of three or more arguments. Dropping it from argc lets the
    // check below see OUT SIZE_MB [seed] alone, so "out.lua 10 --sheet" leaves argc at 3 and the
    // seed at 1.
    if (argc >= 4 && std::string_view(argv[argc - 1]) == "--sheet") {
      sheet = true;
      --argc;
    }
    if (argc < 3 || argc > 4) return usage(argv[0]);
    const double size_mb = std::atof(argv[2]);
    const std::uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
    if (size_mb <= 0) {
      std::fprintf(stderr, "SIZE_MB must be positive\n");
      return 2;
    }
    // The size is in MiB, so 10 gives 10,485,760 bytes, the goal run and run_sheet write past.
    const auto target = static_cast<std::size_t>(size_mb * 1024 * 1024);
    text = sheet ? Writer(seed).run_sheet(target) : Writer(seed).run(target);
  }
  return write_file(argv[1], text) ? 0 : 1;
}
