/*
 * Builds synthetic saved-variable data for a benchmark. For a named shape, generate_shape draws a
 * sequence of add-on files whose sizes follow that shape's Sizes. It fills each file through the
 * shape's generator and hands the written Lua text to an emit callback. A Gen wraps one seeded Rng
 * and supplies every random value: names, links, numbers formatted as the client would write them,
 * and nested option tables. Each generator adds globals to an AddonFile, summing written_size
 * estimates until a byte target is met, and SvWriter then writes those globals as one text per
 * file or as one text for all. Each file's Gen is seeded from a plan Rng in file order, and every
 * value comes from draws in call order, so moving or adding a draw changes all later data for that
 * seed.
 */
#include "sv_shapes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "../common/bench_rng.h"
#include "sv_writer.h"

namespace quorvane::bench {
namespace {

// Realm names, several with non-ASCII UTF-8 letters; used alone by realm(), inside character names
// and as the base of price-realm keys, which gives 24 realm-faction pairs.
constexpr const char* REALMS[] = {
    "Ashfall",         "Stormreach", "Grimhollow", "Silverpine Vale", "Bäumwald",  "Écume d'Argent",
    "Пепельный Берег", "Thornhaven", "Mirefen",    "Dawnspire",       "Kel'Varos", "잿빛 해안"};
// Each syllable starts with an ASCII lowercase letter, which name() relies on when it shifts the
// first byte to uppercase by arithmetic.
constexpr const char* SYLLABLES[] = {"ka",  "zel", "vor", "an",  "thi", "ra",  "mor", "dun",
                                     "eli", "ash", "gor", "ny",  "bel", "tha", "rok", "sha",
                                     "mi",  "lo",  "dra", "ven", "ku",  "zar", "ith", "ul"};
// Multi-byte UTF-8 accents; name() appends one only after the first syllable, so none can land in
// the byte that name() uppercases.
constexpr const char* ACCENTS[] = {"é", "ö", "ä", "î", "ø", "á", "ü", "ë", "ó", "à"};
constexpr const char* CLASSES[] = {"WARRIOR", "PALADIN",     "HUNTER", "ROGUE",
                                   "PRIEST",  "SHAMAN",      "MAGE",   "WARLOCK",
                                   "DRUID",   "DEATHKNIGHT", "MONK"};
// Colour fields that item_link splices as they stand between "|c" and "|Hitem:".
constexpr const char* QUALITY_COLORS[] = {"ff9d9d9d", "ffffffff", "ff1eff00",
                                          "ff0070dd", "ffa335ee", "ffff8000"};
// Item names take the first word plus rng.below(3) more, joined by single spaces.
constexpr const char* ITEM_WORDS[] = {
    "Thunderfury", "Runecloth", "Heavy",      "Leather", "Arcanite", "Bar",       "Elixir",
    "of the",      "Mongoose",  "Major",      "Healing", "Potion",   "Black",     "Lotus",
    "Dense",       "Stone",     "Thorium",    "Ore",     "Cloak",    "Veiled",    "Shadows",
    "Band",        "Accuria",   "Greater",    "Eternal", "Essence",  "Felcloth",  "Mooncloth",
    "Blessed",     "Blade",     "Windseeker", "Helm",    "Valor",    "Dreadmist", "Girdle",
    "Gauntlets",   "Might",     "Wrath",      "Frost",   "Flame",    "Vial"};
// spell_name joins one or two of these words; spell_table may append a third and a rank.
constexpr const char* SPELL_WORDS[] = {
    "Fire",       "Frost",     "Bolt",  "Shadow",   "Word:",  "Pain",   "Arcane",   "Missiles",
    "Holy",       "Light",     "Flash", "Heal",     "Mortal", "Strike", "Sinister", "Rend",
    "Corruption", "Moonfire",  "Renew", "Blizzard", "Nova",   "Shield", "Shock",    "Earth",
    "Chain",      "Lightning", "Curse", "Agony",    "Blast"};
constexpr const char* ZONES[] = {"Orgrimmar",      "Stormwind City",      "Tanaris",
                                 "Winterspring",   "Eastern Plaguelands", "Silithus",
                                 "Molten Core",    "Blackwing Lair",      "Zul'Gurub",
                                 "Un'Goro Crater", "Dire Maul",           "Stratholme"};
// Anchor names for Kind::Point settings and tooltipAnchor.
constexpr const char* POINTS[] = {"CENTER",  "TOP",      "BOTTOM",     "LEFT",       "RIGHT",
                                  "TOPLEFT", "TOPRIGHT", "BOTTOMLEFT", "BOTTOMRIGHT"};
// Two entries carry backslashes, which Lua string syntax needs escaped, so font and texture values
// exercise the writer's quoting.
constexpr const char* FONTS[] = {
    "Friz Quadrata TT", "Arial Narrow",   "Morpheus",           "Skurri",
    "Expressway",       "PT Sans Narrow", "Fonts\\FRIZQT__.TTF"};
constexpr const char* TEXTURES[] = {"Blizzard",
                                    "Smooth",
                                    "Minimalist",
                                    "Flat",
                                    "Glaze",
                                    "Interface\\TargetingFrame\\UI-StatusBar",
                                    "Interface\\Buttons\\WHITE8X8",
                                    "Solid"};
constexpr const char* FRAMES[] = {"UIParent",   "PlayerFrame", "TargetFrame", "Minimap",
                                  "ChatFrame1", "MainMenuBar", "ElvUF_Player"};
// Plain ASCII words shared by sentence(), and through it by chat lines, notes and code comments.
constexpr const char* WORDS[] = {"the",   "raid", "tonight", "at",    "pull",   "boss",  "tank",
                                 "heal",  "need", "two",     "more",  "for",    "run",   "loot",
                                 "free",  "roll", "group",   "after", "reset",  "pls",   "ready",
                                 "check", "wipe", "again",   "mana",  "break",  "buffs", "flask",
                                 "and",   "you",  "have",    "keys",  "summon", "inv",   "lf",
                                 "guild", "bank", "repair",  "gold",  "sell",   "wts",   "wtb"};
// Cyrillic syllables of two or more bytes each in UTF-8; foreign() glues 1 to 4 of them into a
// word.
constexpr const char* CYRILLIC[] = {"ка", "ро", "ми", "ль",  "ен", "ти", "го",
                                    "ла", "ны", "сь", "дру", "во", "жи", "щи"};
// Hangul syllables of three UTF-8 bytes each, used like CYRILLIC when foreign() picks this script.
constexpr const char* HANGUL[] = {"가", "나", "다", "라", "마", "바", "사",
                                  "아", "자", "해", "빛", "용", "검", "불"};
// Event names written into each combat-log record, picked apart from the spell.
constexpr const char* EVENTS[] = {
    "SPELL_DAMAGE",        "SWING_DAMAGE",       "SPELL_HEAL",         "SPELL_PERIODIC_DAMAGE",
    "SPELL_AURA_APPLIED",  "SPELL_AURA_REMOVED", "SPELL_CAST_SUCCESS", "RANGE_DAMAGE",
    "SPELL_PERIODIC_HEAL", "SWING_MISSED",       "SPELL_ENERGIZE",     "UNIT_DIED"};
constexpr const char* MOBS[] = {"Ragnaros",
                                "Majordomo Executus",
                                "Flamewaker Healer",
                                "Core Hound",
                                "Nefarian",
                                "Blackwing Warlock",
                                "Onyxia",
                                "Hakkar",
                                "Gurubashi Berserker",
                                "Lava Surger",
                                "Shazzrah",
                                "Garr",
                                "Firesworn",
                                "Chromaggus",
                                "Death Talon Wyrmguard"};
// addon_name pairs these 24 heads with the 20 ADDON_TAILS; settings_addon also joins one head and
// one tail for module namespace names.
constexpr const char* ADDON_HEADS[] = {"Zel",   "Ash",    "Grim",   "Bag",  "Quest", "Raid",
                                       "Unit",  "Chat",   "Loot",   "Auc",  "Map",   "Bar",
                                       "Plate", "Tip",    "Combat", "Aura", "Mail",  "Guild",
                                       "Trade", "Talent", "Spell",  "Gold", "Mount", "Pet"};
constexpr const char* ADDON_TAILS[] = {
    "Frames", "Tracker", "Helper", "Log",  "Bags",  "Notes", "Timer",  "Bars",   "Plus",   "Tools",
    "Assist", "Meter",   "Cache",  "Info", "Watch", "Stats", "Master", "Ledger", "Broker", "Board"};

// A setting's key and the kind of its value, as add-ons' option tables hold them.
enum class Kind : char {
  Flag,      // true or false
  Coord,     // a position offset, a float of the UI's single precision
  Fraction,  // 0..1, single precision
  Scale,     // 0.5..2, single precision
  Count,     // a small integer
  Size,      // pixels
  Point,     // an anchor point name
  Font,
  FontSize,
  Texture,
  Color,   // a table of r, g, b, a
  Choice,  // a short word
  Format,  // a text template
  Seconds,
};

// Pairs an option key with the Kind that Gen::setting uses to draw its value.
struct Setting {
  const char* key;
  Kind kind;
};

// options() and series_addon pick indices from this table through distinct(), so one table never
// holds a key twice; series_addon keeps only the keys, as counter names.
constexpr Setting SETTINGS[] = {
    {"enabled", Kind::Flag},
    {"enable", Kind::Flag},
    {"show", Kind::Flag},
    {"locked", Kind::Flag},
    {"hidden", Kind::Flag},
    {"showText", Kind::Flag},
    {"showIcon", Kind::Flag},
    {"showTooltip", Kind::Flag},
    {"reverseFill", Kind::Flag},
    {"smoothing", Kind::Flag},
    {"useClassColor", Kind::Flag},
    {"hideOutOfCombat", Kind::Flag},
    {"hideInVehicle", Kind::Flag},
    {"clickThrough", Kind::Flag},
    {"showBorder", Kind::Flag},
    {"showCooldown", Kind::Flag},
    {"desaturate", Kind::Flag},
    {"showStacks", Kind::Flag},
    {"growUp", Kind::Flag},
    {"onlyPlayer", Kind::Flag},
    {"point", Kind::Point},
    {"relativePoint", Kind::Point},
    {"anchorPoint", Kind::Point},
    {"anchorTo", Kind::Choice},
    {"x", Kind::Coord},
    {"y", Kind::Coord},
    {"xOffset", Kind::Coord},
    {"yOffset", Kind::Coord},
    {"scale", Kind::Scale},
    {"alpha", Kind::Fraction},
    {"bgAlpha", Kind::Fraction},
    {"borderAlpha", Kind::Fraction},
    {"width", Kind::Size},
    {"height", Kind::Size},
    {"spacing", Kind::Count},
    {"padding", Kind::Count},
    {"iconSize", Kind::Size},
    {"maxIcons", Kind::Count},
    {"perRow", Kind::Count},
    {"numRows", Kind::Count},
    {"frameStrata", Kind::Choice},
    {"frameLevel", Kind::Count},
    {"font", Kind::Font},
    {"fontSize", Kind::FontSize},
    {"fontOutline", Kind::Choice},
    {"texture", Kind::Texture},
    {"borderTexture", Kind::Texture},
    {"justifyH", Kind::Choice},
    {"color", Kind::Color},
    {"bgColor", Kind::Color},
    {"borderColor", Kind::Color},
    {"textColor", Kind::Color},
    {"format", Kind::Format},
    {"sortMethod", Kind::Choice},
    {"sortDirection", Kind::Choice},
    {"growthDirection", Kind::Choice},
    {"duration", Kind::Seconds},
    {"fadeTime", Kind::Seconds},
    {"updateInterval", Kind::Seconds},
    {"borderSize", Kind::Count},
    {"orientation", Kind::Choice},
    {"tooltipAnchor", Kind::Point},
    {"minimapPos", Kind::Coord},
    {"radius", Kind::Size},
};
// One pool shared by every Choice key, so any Choice key can get any of these words, frame names
// included.
constexpr const char* CHOICES[] = {
    "MEDIUM",   "HIGH",       "LOW",         "BACKGROUND", "OUTLINE", "THICKOUTLINE",
    "NONE",     "MONOCHROME", "LEFT",        "RIGHT",      "TIME",    "NAME",
    "INDEX",    "+",          "-",           "RIGHT_DOWN", "LEFT_UP", "HORIZONTAL",
    "VERTICAL", "UIParent",   "PlayerFrame", "CURSOR"};
// Templates with percent signs, brackets and "|c...|r" runs, which the writer meets when
// escape_pipes is on.
constexpr const char* FORMATS[] = {"[curhp]/[maxhp]",
                                   "%d%%",
                                   "[name:short] [level]",
                                   "[perhp]%",
                                   "[difficulty][smartlevel] [shortclassification]",
                                   "%s - %s",
                                   "[health:current-percent]",
                                   "|cffffd100[name]|r"};
// Keys for nested option groups and entries of their "order" lists; distinct() keeps sibling keys
// apart.
constexpr const char* ELEMENTS[] = {
    "player",   "target",   "focus",      "pet",     "party",          "raid",        "boss",
    "arena",    "health",   "power",      "castbar", "portrait",       "name",        "level",
    "buffs",    "debuffs",  "auras",      "text",    "border",         "background",  "glow",
    "icon",     "cooldown", "tooltip",    "minimap", "actionbar",      "stance",      "micromenu",
    "bags",     "chat",     "nameplates", "threat",  "combo",          "runes",       "totems",
    "classbar", "raidIcon", "leader",     "resting", "combat",         "pvp",         "readyCheck",
    "role",     "range",    "highlight",  "absorb",  "healPrediction", "bar1",        "bar2",
    "bar3",     "bar4",     "bar5",       "bar6",    "general",        "colors",      "fonts",
    "layout",   "sounds",   "filters",    "tags",    "indicators",     "targettarget"};

// Aura display option keys: many, each used in a few places, as display configurations have.
constexpr const char* AURA_KEYS[] = {"use_unit",
                                     "use_class",
                                     "use_spec",
                                     "use_combat",
                                     "use_zone",
                                     "use_never",
                                     "use_absorbMode",
                                     "use_genericShowOn",
                                     "use_inverse",
                                     "use_track",
                                     "use_remaining",
                                     "use_stacks",
                                     "use_specific_unit",
                                     "use_talent",
                                     "use_vehicle",
                                     "unevent",
                                     "event",
                                     "subeventPrefix",
                                     "subeventSuffix",
                                     "genericShowOn",
                                     "debuffType",
                                     "auranames",
                                     "ownOnly",
                                     "matchesShowOn",
                                     "combineMatches",
                                     "buffShowOn",
                                     "spellIds",
                                     "names",
                                     "unit",
                                     "type",
                                     "custom_hide",
                                     "custom_type",
                                     "check",
                                     "duration",
                                     "realSpellName",
                                     "xOffset",
                                     "yOffset",
                                     "selfPoint",
                                     "anchorPoint",
                                     "anchorFrameType",
                                     "frameStrata",
                                     "internalVersion",
                                     "desaturate",
                                     "zoom",
                                     "keepAspectRatio",
                                     "cooldown",
                                     "cooldownEdge",
                                     "cooldownTextDisabled",
                                     "useCooldownModRate",
                                     "inverse",
                                     "icon",
                                     "iconSource",
                                     "width",
                                     "height",
                                     "alpha",
                                     "authorOptions",
                                     "information",
                                     "config",
                                     "semver",
                                     "version",
                                     "tocversion",
                                     "wagoID",
                                     "url",
                                     "source"};

// Per-file source of random values: all generators draw through rng in call order, so one seed and
// one sequence of calls always yield the same data.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng(seed) {}

  // Public so generators draw from it directly as g.rng, in the same sequence as Gen's own
  // helpers.
  Rng rng;
  // Newer clients write a float's shortest exact form (up to 17 digits), older ones 14 digits.
  bool shortest_floats = true;

  // Keeps the top 53 bits of a 64-bit draw and scales by 2^-53, giving a double in [0, 1) on an
  // even grid; 1.0 itself can't come out.
  double unit() { return static_cast<double>(rng.next() >> 11) * 0x1.0p-53; }
  // Log-uniform between low and high: many small, a few large.
  double log_between(double low, double high) {
    // Interpolates in log space: for low 1 and high 40, unit 0.5 gives exp(0.5 ln 40) = sqrt(40) ≈
    // 6.32, and callers that cast to int get 6. Because unit stays below 1, the result stays below
    // high, so (int)log_between(1, 40) lies in 1..39.
    return std::exp(std::log(low) + unit() * (std::log(high) - std::log(low)));
  }

  // With shortest_floats, to_chars without a precision writes the shortest text that reads back as
  // the same double; otherwise %.14g rounds to 14 significant digits and drops trailing zeros. The
  // widened float 0.8 prints as 0.800000011920929 the first way and as 0.80000001192093 the
  // second. Forty bytes cover either form.
  std::string real(double v) {
    char buf[40];
    if (shortest_floats) {
      const auto r = std::to_chars(buf, buf + sizeof buf, v);
      return std::string(buf, r.ptr);
    }
    std::snprintf(buf, sizeof buf, "%.14g", v);
    return buf;
  }
  // Wraps the formatted text as a literal, written without quotes, unlike Sv::string.
  Sv num(double v) { return Sv::literal(real(v)); }
  // What the UI hands back: single precision widened to double (0.800000011920929...).
  Sv ui(double v) { return num(static_cast<double>(static_cast<float>(v))); }
  Sv integer(std::int64_t v) { return Sv::integer(v); }
  Sv flag() { return Sv::boolean(rng.chance(55)); }

  // Joins rng.between(2, 3) syllables and uppercases the first byte by offset, e.g. "ka" + "zel"
  // gives "Kazel", or "Kaézel" when an accent follows the first syllable.
  std::string name() {
    std::string s;
    const int n = rng.between(2, 3);
    for (int i = 0; i < n; ++i) {
      s += rng.pick(SYLLABLES);
      if (i == 0 && rng.chance(8)) s += rng.pick(ACCENTS);
    }
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
  }
  std::string realm() { return rng.pick(REALMS); }
  // Character keys take the form "Name - Realm"; the few syllable mixes and 12 realms make repeats
  // likely, which callers settle through unique().
  std::string character() { return name() + " - " + realm(); }
  // Mixes low ids with a wider band of high ones, so link and key lengths vary.
  int item_id() { return rng.chance(60) ? rng.between(765, 24000) : rng.between(24000, 220000); }
  std::string item_name() {
    std::string s = rng.pick(ITEM_WORDS);
    const int n = rng.below(3);
    for (int i = 0; i < n; ++i) s += std::string(" ") + rng.pick(ITEM_WORDS);
    return s;
  }
  // The colour is drawn first, the field run next and the bracketed name last; that order is part
  // of what a seed produces. The newer run puts a level between runs of empty fields and now and
  // then adds one more number.
  std::string item_link(int id) {
    std::string s = "|c" + std::string(rng.pick(QUALITY_COLORS)) + "|Hitem:" + std::to_string(id);
    if (rng.chance(30)) {
      s += ":0:0:0:0:0:0:0:60";  // the older link layout
    } else {
      s += "::::::::" + std::to_string(rng.between(1, 70)) + ":::::";
      if (rng.chance(20)) s += ":" + std::to_string(rng.between(1, 9000));
    }
    return s + "|h[" + item_name() + "]|h|r";
  }
  // Draws the id before any part of the link.
  std::string item_link() { return item_link(item_id()); }
  int spell_id() { return rng.chance(50) ? rng.between(1, 30000) : rng.between(30000, 450000); }
  std::string spell_name() {
    std::string s = rng.pick(SPELL_WORDS);
    if (rng.chance(60)) s += std::string(" ") + rng.pick(SPELL_WORDS);
    return s;
  }
  // Integer seconds above a fixed base, shared by every time field in the file.
  std::int64_t timestamp() { return 1'600'000'000 + rng.below(130'000'000); }
  // Single spaces between words and none at the end; words 0 gives an empty string.
  std::string sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i > 0) s += ' ';
      s += rng.pick(WORDS);
    }
    return s;
  }
  // Text in a script other than Latin: Cyrillic or Hangul syllables.
  std::string foreign(int words) {
    std::string s;
    const bool hangul = rng.chance(35);
    for (int i = 0; i < words; ++i) {
      if (i > 0) s += ' ';
      const int n = rng.between(1, 4);
      for (int j = 0; j < n; ++j) s += hangul ? rng.pick(HANGUL) : rng.pick(CYRILLIC);
    }
    return s;
  }
  // Printable encoded data, as profile exports and compressed strings are.
  std::string encoded(std::size_t n, bool base64) {
    static constexpr char PRINT[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789()";
    static constexpr char B64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Sized up front so each position is assigned in place; the inner bound min(n, i + 8) stops
    // the last block at n.
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; i += 8) {
      std::uint64_t r = rng.next();
      for (std::size_t j = i; j < std::min(n, i + 8); ++j, r >>= 8) {
        s[j] = (base64 ? B64 : PRINT)[r & 63];
      }
    }
    return s;
  }

  // Two layouts: with chance(30), an array {r, g, b, 1} whose alpha is the integer 1; otherwise a
  // keyed r, g, b table whose "a" field is sometimes absent and otherwise either the integer 1 or
  // a single-precision fraction.
  Sv color() {
    Sv c = Sv::table();
    if (rng.chance(30)) {
      for (int i = 0; i < 4; ++i) c.push(i == 3 ? integer(1) : ui(unit()));
      return c;
    }
    c.set("r", ui(unit()));
    c.set("g", ui(unit()));
    c.set("b", ui(unit()));
    if (rng.chance(60)) c.set("a", rng.chance(50) ? integer(1) : ui(unit()));
    return c;
  }

  // Maps each Kind to a draw. Numeric kinds mix plain integers with single-precision floats, as
  // the UI hands them back, and word kinds pick from their pools.
  Sv setting(Kind kind) {
    switch (kind) {
      case Kind::Flag:
        return flag();
      case Kind::Coord:
        // The float branch spans about -600..600 and adds a tail below 1/4096, so the value is
        // seldom whole. For unit 0.75 the main part is 0.25 × 1200 = 300, and the tail then shows
        // up in ui's float rounding as digits like 300.0001220703125.
        return rng.chance(30) ? integer(rng.between(-600, 600))
                              : ui((unit() - 0.5) * 1200 + unit() / 4096);
      case Kind::Fraction:
        return rng.chance(30) ? integer(1) : ui(unit());
      case Kind::Scale:
        return rng.chance(40) ? integer(1) : ui(0.5 + unit() * 1.5);
      case Kind::Count:
        return integer(rng.between(0, 40));
      case Kind::Size:
        return integer(rng.between(8, 420));
      case Kind::Point:
        return Sv::string(rng.pick(POINTS));
      case Kind::Font:
        return Sv::string(rng.pick(FONTS));
      case Kind::FontSize:
        return integer(rng.between(8, 24));
      case Kind::Texture:
        return Sv::string(rng.pick(TEXTURES));
      case Kind::Color:
        return color();
      case Kind::Choice:
        return Sv::string(rng.pick(CHOICES));
      case Kind::Format:
        return Sv::string(rng.pick(FORMATS));
      case Kind::Seconds:
        // Rounds to milliseconds: unit 0.12345 gives round(1234.5) = 1235, then 1.235, for a range
        // of 0..10. It goes through num, not ui, so no single-precision widening is applied.
        return rng.chance(30) ? integer(rng.between(1, 10)) : num(std::round(unit() * 1e4) / 1e3);
    }
    // Reached only for a value outside the enumerators, since every case returns.
    return flag();
  }

  // `n` different positions below `count`.
  std::vector<int> distinct(int count, int n) {
    std::vector<int> all(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) all[static_cast<std::size_t>(i)] = i;
    n = std::min(n, count);
    for (int i = 0; i < n; ++i) {
      std::swap(all[static_cast<std::size_t>(i)],
                all[static_cast<std::size_t>(rng.between(i, count - 1))]);
    }
    all.resize(static_cast<std::size_t>(n));
    return all;
  }

  // An options group: settings, then sub-groups down to `max_depth`, now and then a list or a
  // filter of spells.
  Sv options(int depth, int max_depth) {
    // Depth is counted from the caller's start, not from zero: settings_addon starts at 2 with
    // max_depth 3..7, and module namespaces start at 4 with max_depth + 2.
    Sv t = Sv::table();
    constexpr int SETTING_COUNT = static_cast<int>(std::size(SETTINGS));
    // Between 2 and 14 settings, none repeated, since the indices come from distinct().
    for (const int i : distinct(SETTING_COUNT, rng.between(2, 14))) {
      t.set(SETTINGS[i].key, setting(SETTINGS[i].kind));
    }
    if (depth < max_depth) {
      // Below depth 3, every group gets 1 to 5 sub-groups; from depth 3 on, rng.below(3) may give
      // none, which thins the deepest levels before max_depth stops them.
      const int children = depth < 3 ? rng.between(1, 5) : rng.below(3);
      constexpr int ELEMENT_COUNT = static_cast<int>(std::size(ELEMENTS));
      for (const int i : distinct(ELEMENT_COUNT, children)) {
        // The recursive call runs inside the loop, so a child's draws come between its siblings'
        // draws.
        t.set(ELEMENTS[i], options(depth + 1, max_depth));
      }
    }
    if (rng.chance(8)) {
      // set returns a reference to the stored value, so the filter is filled in place under
      // "whitelist" or "blacklist".
      Sv& filter = t.set(rng.chance(50) ? "whitelist" : "blacklist", Sv::table());
      const int n = rng.between(1, 30);
      if (rng.chance(50)) {
        // Numeric keys start at 1..30000 and grow by 1..20000 per entry, so they are distinct and
        // widely spaced, e.g. 500, 13200, 13215.
        int id = rng.between(1, 30000);
        for (int i = 0; i < n; ++i, id += rng.between(1, 20000)) {
          filter.set(id, Sv::boolean(true));
        }
      } else {
        // A set local to this filter keeps names from repeating within one filter; other filters
        // may use the same names.
        std::set<std::string> seen;
        for (int i = 0; i < n; ++i) {
          filter.set(unique(seen, [&] { return spell_name(); }), Sv::boolean(rng.chance(80)));
        }
      }
    }
    if (rng.chance(6)) {
      // A list of 2 to 9 distinct element names, pushed as array entries.
      Sv& order = t.set("order", Sv::table());
      for (const int i : distinct(static_cast<int>(std::size(ELEMENTS)), rng.between(2, 9))) {
        order.push(Sv::string(ELEMENTS[i]));
      }
    }
    return t;
  }

  // A key not yet in `seen`: drawn again while it repeats, numbered after a few tries.
  template <class Draw>
  std::string unique(std::set<std::string>& seen, Draw draw) {
    std::string key = draw();
    for (int tries = 0; tries < 8 && seen.contains(key); ++tries) key = draw();
    if (seen.contains(key)) key += " " + std::to_string(seen.size());
    seen.insert(key);
    return key;
  }

  // A copy of a profile as another character keeps it: most values the same, a few changed.
  void vary(Sv& v, int percent) {
    for (auto& field : v.fields) {
      Sv& value = field.value;
      if (value.kind == Sv::Kind::Table) {
        vary(value, percent);
      } else if (value.kind == Sv::Kind::Literal && rng.chance(percent)) {
        if (value.text == "true" || value.text == "false") {
          value = flag();
        } else {
          value = rng.chance(50) ? integer(rng.between(-300, 300)) : ui((unit() - 0.5) * 600);
        }
      }
    }
  }
};

// One add-on's file: its name, how it is written, and its globals in the order the game writes
// them.
struct AddonFile {
  std::string name;
  // Drawn per file in generate_shape and passed with each global when it is written.
  SvStyle style;
  // A vector, so globals are written in the order add() received them.
  std::vector<std::pair<std::string, Sv>> globals;
  std::size_t size = 0;  // written size, roughly

  // Grows size by the name, 4 for the text around it and the value's estimate at depth 0, before
  // moving; large_addon and mixed_addon rely on size to split their budgets.
  void add(std::string global, Sv value) {
    size += global.size() + 4 + value.written_size(0);
    globals.emplace_back(std::move(global), std::move(value));
  }
};

// ---- The kinds of add-on data ----

// Settings kept per profile (AceDB layout): profile keys, profiles that are near copies of each
// other, per-character and global parts, modules' namespaces.
void settings_addon(Gen& g, AddonFile& f, std::size_t target) {
  // Truncating log_between(1, 40) gives 1 to 39 characters, mostly a handful.
  const int characters = static_cast<int>(g.log_between(1, 40));
  const int max_depth = g.rng.between(3, 7);
  std::set<std::string> seen;
  std::vector<std::string> chars;
  for (int i = 0; i < characters; ++i)
    chars.push_back(g.unique(seen, [&] { return g.character(); }));
  Sv keys = Sv::table();
  // Chosen once per file: either every character points at "Default", or each points at a key
  // equal to its own name.
  const bool shared = g.rng.chance(50);
  for (const auto& c : chars) keys.set(c, Sv::string(shared ? "Default" : c));
  // The running estimate starts with the profile keys plus 40 for the text around them; global,
  // version and minimap parts added later are not counted.
  std::size_t size = keys.written_size(1) + 40;
  Sv profiles = Sv::table();
  Sv namespaces = Sv::table();
  Sv model = g.options(2, max_depth);
  for (std::size_t i = 0; size < target; ++i) {
    // Each profile starts from the current model and has about 20 in 100 of its literals changed.
    // The model is replaced with chance(30) after each profile, so profiles come in runs of near
    // copies.
    Sv profile = model;
    g.vary(profile, 20);
    if (g.rng.chance(30)) model = g.options(2, max_depth);
    // Profile 0 is "Default", profiles 1..chars.size() take the characters in order, and later
    // ones take fresh unique characters. With 3 characters the names run Default, c0, c1, c2, then
    // new names. The i == 0 test comes first, so i - 1 is never taken at 0.
    const std::string name = i == 0                 ? std::string("Default")
                             : i - 1 < chars.size() ? chars[i - 1]
                                                    : g.unique(seen, [&] { return g.character(); });
    size += profile.written_size(2) + name.size() + 8;
    profiles.set(name, std::move(profile));
    // Namespaces can only start once more than four profiles exist.
    if (i > 3 && g.rng.chance(25)) {
      // A module's own profiles, one level deeper.
      Sv module = Sv::table();
      Sv options = g.options(4, max_depth + 2);
      size += options.written_size(4) + 60;
      // Chains the returned references to build module.profiles.Default in one statement.
      module.set("profiles", Sv::table()).set("Default", std::move(options));
      namespaces.set(
          g.unique(seen,
                   [&] { return std::string(g.rng.pick(ADDON_HEADS)) + g.rng.pick(ADDON_TAILS); }),
          std::move(module));
    }
  }
  Sv db = Sv::table();
  db.set("profileKeys", std::move(keys));
  db.set("profiles", std::move(profiles));
  // "namespaces" is written only when at least one module was made.
  if (!namespaces.fields.empty()) db.set("namespaces", std::move(namespaces));
  if (g.rng.chance(60)) {
    Sv& global = db.set("global", Sv::table());
    global.set("version",
               Sv::string(std::to_string(g.rng.between(1, 11)) + "." +
                          std::to_string(g.rng.below(20)) + "." + std::to_string(g.rng.below(30))));
    global.set("lastLogin", g.integer(g.timestamp()));
    Sv& minimap = global.set("minimap", Sv::table());
    minimap.set("hide", g.flag());
    minimap.set("minimapPos", g.ui(g.unit() * 360));
  }
  // The whole database becomes one global named after the add-on plus "DB".
  f.add(f.name + "DB", std::move(db));
}

// Bag, bank and mail contents per character: item lists with empty slots, counts, links.
void inventory_addon(Gen& g, AddonFile& f, std::size_t target) {
  Sv db = Sv::table();
  Sv& chars = db.set("global", Sv::table()).set("Characters", Sv::table());
  std::set<std::string> seen;
  // A flat allowance for the wrapper tables; characters are added whole, so the total can
  // overshoot target by one character's size.
  std::size_t size = 60;
  while (size < target) {
    Sv ch = Sv::table();
    ch.set("class", Sv::string(g.rng.pick(CLASSES)));
    ch.set("level", g.integer(g.rng.between(1, 70)));
    ch.set("money", g.integer(g.rng.below(2'000'000'000)));
    ch.set("lastUpdate", g.integer(g.timestamp()));
    ch.set("zone", Sv::string(g.rng.pick(ZONES)));
    ch.set("played", g.integer(g.rng.below(90'000'000)));
    ch.set("faction", Sv::string(g.rng.chance(50) ? "Horde" : "Alliance"));
    if (g.rng.chance(60)) ch.set("guildName", Sv::string(g.name() + " " + g.name()));
    Sv& bags = ch.set("Containers", Sv::table());
    const int bag_count = g.rng.between(5, 13);
    for (int b = 0; b < bag_count; ++b) {
      // Bag keys start at "Bag-1" because b - 1 begins at -1: Bag-1, Bag0, Bag1 and so on.
      Sv& bag = bags.set("Bag" + std::to_string(b - 1), Sv::table());
      const int slots = g.rng.between(12, 36);
      bag.set("size", g.integer(slots));
      Sv ids = Sv::table();
      Sv counts = Sv::table();
      Sv links = Sv::table();
      for (int s = 1; s <= slots; ++s) {
        // Skipping a slot leaves a hole, so ids, counts and links are integer-keyed tables with
        // gaps rather than dense arrays.
        if (g.rng.chance(25)) continue;  // an empty slot: nil, so no field
        const int id = g.item_id();
        ids.set(s, g.integer(id));
        if (g.rng.chance(40)) counts.set(s, g.integer(g.rng.between(2, 200)));
        if (g.rng.chance(50)) links.set(s, Sv::string(g.item_link(id)));
      }
      // ids and counts are always written, even when empty; links only when at least one slot got
      // a link.
      bag.set("ids", std::move(ids));
      bag.set("counts", std::move(counts));
      if (!links.fields.empty()) bag.set("links", std::move(links));
    }
    if (g.rng.chance(50)) {
      Sv& mails = ch.set("Mails", Sv::table());
      // rng.below(30) can be 0, which leaves an empty Mails list.
      const int n = g.rng.below(30);
      for (int i = 0; i < n; ++i) {
        Sv& m = mails.push(Sv::table());
        m.set("link", Sv::string(g.item_link()));
        m.set("count", g.integer(g.rng.between(1, 20)));
        m.set("sender", Sv::string(g.name()));
        m.set("lastCheck", g.integer(g.timestamp()));
        m.set("daysLeft", g.num(g.unit() * 30));
      }
    }
    Sv& currencies = ch.set("Currencies", Sv::table());
    const int n = g.rng.below(20);
    for (int i = 0; i < n; ++i)
      currencies.set(g.rng.between(1, 3000), g.integer(g.rng.below(5000)));
    const bool dotted = g.rng.chance(50);
    // dotted is drawn per character before unique runs, and the lambda captures it, so redraws
    // keep the same key layout.
    const std::string key = g.unique(
        seen, [&] { return dotted ? "Default." + g.realm() + "." + g.name() : g.character(); });
    size += ch.written_size(3) + key.size() + 8;
    chars.set(key, std::move(ch));
  }
  f.add(f.name + "DB", std::move(db));
}

// Which quests and achievements each character has done: sparse integer keys.
void completion_addon(Gen& g, AddonFile& f, std::size_t target) {
  Sv db = Sv::table();
  std::set<std::string> seen;
  std::size_t size = 20;
  while (size < target) {
    Sv ch = Sv::table();
    Sv& quests = ch.set("quests", Sv::table());
    // Between 20 and 5999 quests per character, mostly near the low end.
    const int n = static_cast<int>(g.log_between(20, 6000));
    int id = g.rng.between(1, 40);
    // Ids start at 1..40 and step by 1..25, so the keys are rising sparse integers, e.g. 7, 19,
    // 20, 44.
    for (int i = 0; i < n; ++i, id += g.rng.between(1, 25)) quests.set(id, Sv::boolean(true));
    if (g.rng.chance(60)) {
      Sv& done = ch.set("achievements", Sv::table());
      const int m = g.rng.below(800);
      int a = g.rng.between(1, 100);
      // Achievements use the same rising-sparse scheme with gaps of 1..30; each value is a
      // timestamp.
      for (int i = 0; i < m; ++i, a += g.rng.between(1, 30)) done.set(a, g.integer(g.timestamp()));
    }
    ch.set("lastScan", g.integer(g.timestamp()));
    const std::string key = g.unique(seen, [&] { return g.character(); });
    // Characters are added whole, so the final size can pass target by one character's quest
    // table.
    size += ch.written_size(2) + key.size() + 8;
    db.set(key, std::move(ch));
  }
  f.add(f.name + "CharDB", std::move(db));
}

// Returns Lua source for a function with 2 to 25 body lines, each indented with four spaces or a
// tab and ending in a newline. Stored in string fields, it puts newlines, quotes and backslashes
// into values the writer must quote.
std::string lua_code(Gen& g) {
  std::string s = "function(";
  s += g.rng.chance(50) ? "event, ...)\n" : ")\n";
  const int lines = g.rng.between(2, 25);
  for (int i = 0; i < lines; ++i) {
    s += g.rng.chance(50) ? "    " : "\t";
    switch (g.rng.below(5)) {
      case 0:
        s += "local " + g.name() + " = UnitHealth(\"player\") / UnitHealthMax(\"player\")\n";
        break;
      case 1:
        s += "if aura_env." + g.name() + " then return true end\n";
        break;
      case 2:
        // The number's digits follow the file's shortest_floats choice, like every other float.
        s += "return string.format(\"%.1f\", " + g.real(g.unit() * 100) + ")\n";
        break;
      case 3:
        s += "-- " + g.sentence(g.rng.between(3, 9)) + "\n";
        break;
      default:
        // In the C++ literal, "\\124" leaves a backslash followed by 124 in the Lua text, which a
        // Lua reader turns into a pipe.
        s += "local s = \"\\124cff00ff00\" .. name .. \"\\124r\"\n";
        break;
    }
  }
  return s + "end\n";
}

// Display configurations: deep, with many different keys, flags, code in strings.
Sv aura(Gen& g, const std::string& id, int depth) {
  Sv a = Sv::table();
  a.set("id", Sv::string(id));
  // An 11-character id from encoded's printable alphabet, never base64.
  a.set("uid", Sv::string(g.encoded(11, false)));
  a.set("regionType", Sv::string(g.rng.chance(50) ? "icon" : "aurabar"));
  constexpr int AURA_KEY_COUNT = static_cast<int>(std::size(AURA_KEYS));
  // Ten to thirty distinct option keys, each a flag or a spell name; later set calls in this
  // function may use some of the same keys.
  for (const int i : g.distinct(AURA_KEY_COUNT, g.rng.between(10, 30))) {
    a.set(AURA_KEYS[i], g.rng.chance(60) ? g.flag() : Sv::string(g.spell_name()));
  }
  Sv& triggers = a.set("triggers", Sv::table());
  const int n = g.rng.between(1, 4);
  for (int i = 0; i < n; ++i) {
    // Each trigger is an array entry holding a "trigger" table of 6 to 25 random keys and an empty
    // "untrigger" table.
    Sv& t = triggers.push(Sv::table());
    Sv& trigger = t.set("trigger", Sv::table());
    for (const int k : g.distinct(AURA_KEY_COUNT, g.rng.between(6, 25))) {
      trigger.set(AURA_KEYS[k], g.rng.chance(50) ? g.flag() : Sv::string(g.spell_name()));
    }
    Sv& names = trigger.set("auranames", Sv::table());
    const int m = g.rng.between(1, 4);
    // Spell ids go in as strings of digits, not integers.
    for (int k = 0; k < m; ++k) names.push(Sv::string(std::to_string(g.spell_id())));
    if (g.rng.chance(30)) trigger.set("custom", Sv::string(lua_code(g)));
    t.set("untrigger", Sv::table());
  }
  // A keyed field added after the array entries, so triggers mixes list and hash parts in one
  // table.
  triggers.set("activeTriggerMode", g.integer(-10));
  Sv& load = a.set("load", Sv::table());
  // Six fixed load keys, each with an optional "single" class and a "multi" table that is often
  // empty.
  for (const char* key : {"class", "spec", "talent", "size", "difficulty", "role"}) {
    Sv& l = load.set(key, Sv::table());
    if (g.rng.chance(40)) l.set("single", Sv::string(g.rng.pick(CLASSES)));
    Sv& multi = l.set("multi", Sv::table());
    if (g.rng.chance(40)) multi.set(g.rng.pick(CLASSES), Sv::boolean(true));
  }
  Sv& animation = a.set("animation", Sv::table());
  // Three constant animation blocks; they repeat the same keys and values in every display.
  for (const char* key : {"start", "main", "finish"}) {
    Sv& anim = animation.set(key, Sv::table());
    anim.set("type", Sv::string("none"));
    anim.set("easeStrength", g.integer(3));
    anim.set("duration_type", Sv::string("seconds"));
    anim.set("easeType", Sv::string("none"));
  }
  Sv& subregions = a.set("subRegions", Sv::table());
  const int subs = g.rng.between(1, 4);
  for (int i = 0; i < subs; ++i) {
    Sv& s = subregions.push(Sv::table());
    // Only the first sub-region is a background; the rest are text regions with colour, font and
    // size.
    s.set("type", Sv::string(i == 0 ? "subbackground" : "subtext"));
    if (i > 0) {
      s.set("text_text", Sv::string(g.rng.chance(50) ? "%p" : "%n %s"));
      s.set("text_color", g.color());
      s.set("text_font", Sv::string(g.rng.pick(FONTS)));
      s.set("text_fontSize", g.integer(g.rng.between(8, 24)));
      s.set("anchorXOffset", g.integer(0));
      s.set("text_visible", g.flag());
    }
  }
  Sv& conditions = a.set("conditions", Sv::table());
  const int conds = g.rng.below(4);
  // Zero to three conditions, each changing a colour to a list {r, g, b, 1}.
  for (int i = 0; i < conds; ++i) {
    Sv& c = conditions.push(Sv::table());
    Sv& check = c.set("check", Sv::table());
    check.set("trigger", g.integer(g.rng.between(1, 3)));
    check.set("variable", Sv::string("show"));
    check.set("value", g.integer(g.rng.below(2)));
    Sv& changes = c.set("changes", Sv::table());
    Sv& change = changes.push(Sv::table());
    change.set("property", Sv::string("color"));
    Sv& value = change.set("value", Sv::table());
    for (int k = 0; k < 4; ++k) value.push(k == 3 ? g.integer(1) : g.ui(g.unit()));
  }
  a.set("color", g.color());
  a.set("xOffset", g.ui((g.unit() - 0.5) * 800));
  a.set("yOffset", g.ui((g.unit() - 0.5) * 600));
  if (g.rng.chance(20)) a.set("customText", Sv::string(lua_code(g)));
  // This file only calls aura with depth 0, so the test reduces to chance(10). The child list
  // holds names built from the id, "id 0" up to "id 5".
  if (depth < 2 && g.rng.chance(10)) {
    // A group of displays, its children nested inside.
    Sv& children = a.set("controlledChildren", Sv::table());
    const int c = g.rng.between(2, 6);
    for (int i = 0; i < c; ++i) children.push(Sv::string(id + " " + std::to_string(i)));
    a.set("groupIcon", g.integer(g.rng.between(100000, 5000000)));
  }
  return a;
}

// Only displays count toward the size estimate; the three fixed fields after the loop are small
// and left out.
void aura_addon(Gen& g, AddonFile& f, std::size_t target) {
  Sv db = Sv::table();
  Sv& displays = db.set("displays", Sv::table());
  std::size_t size = 40;
  std::set<std::string> seen;
  while (size < target) {
    const std::string id =
        g.unique(seen, [&] { return g.spell_name() + (g.rng.chance(40) ? " - " + g.name() : ""); });
    Sv a = aura(g, id, 0);
    size += a.written_size(2) + id.size() + 8;
    displays.set(id, std::move(a));
  }
  db.set("dbVersion", g.integer(g.rng.between(20, 70)));
  db.set("login_squelch_time", g.integer(10));
  Sv& minimap = db.set("minimap", Sv::table());
  minimap.set("hide", g.flag());
  f.add(f.name + "SavedVars", std::move(db));
}

// A chat line as chat loggers keep it: time, channel colour, player link, text, item links.
std::string chat_line(Gen& g) {
  // Sixteen bytes hold "HH:MM:SS" and its NUL with room to spare.
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", g.rng.below(24), g.rng.below(60),
                g.rng.below(60));
  const std::string who = g.name();
  // The player link repeats the speaker's name, once with realm and number inside the link and
  // once as the shown text.
  std::string s = std::string("[") + time + "] |cff40c040[Guild]|r |Hplayer:" + who + "-" +
                  g.realm() + ":" + std::to_string(g.rng.between(1, 9999)) + "|h[" + who +
                  "]|h: " + g.sentence(g.rng.between(2, 16));
  if (g.rng.chance(15)) s += " " + g.item_link();
  if (g.rng.chance(5)) s += " \"" + g.sentence(2) + "\"";
  return s;
}

// Loot and chat history, money over time: lists of small records and of strings.
void log_addon(Gen& g, AddonFile& f, std::size_t target) {
  Sv loot = Sv::table();
  Sv chat = Sv::table();
  Sv gold = Sv::table();
  // Splits each draw of rng.below(100): values under kind_loot make a loot record, values under 95
  // a chat line, the rest a gold entry. With kind_loot 80, that is 80 loot, 15 chat and 5 gold per
  // 100 on average; with 20 it is 20, 75 and 5.
  const int kind_loot = g.rng.between(20, 80);
  std::size_t size = 60;
  // Gold entries are keyed by day++, so their keys form one dense ascending run from this start.
  int day = 18'000 + g.rng.below(1000);
  while (size < target) {
    const int r = g.rng.below(100);
    if (r < kind_loot) {
      Sv e = Sv::table();
      e.set("link", Sv::string(g.item_link()));
      e.set("player", Sv::string(g.name()));
      e.set("time", g.integer(g.timestamp()));
      e.set("zone", Sv::string(g.rng.pick(ZONES)));
      e.set("count", g.integer(g.rng.between(1, 20)));
      if (g.rng.chance(30)) e.set("roll", Sv::string(g.rng.chance(50) ? "need" : "greed"));
      size += e.written_size(3) + 12;
      loot.push(std::move(e));
    } else if (r < 95) {
      Sv line = Sv::string(chat_line(g));
      size += line.written_size(3) + 12;
      chat.push(std::move(line));
    } else {
      // A gold entry is counted at a flat 24 bytes rather than measured.
      size += 24;
      gold.set(day++, g.integer(g.rng.below(900'000'000)));
    }
  }
  Sv db = Sv::table();
  db.set("loot", std::move(loot));
  db.set("chat", std::move(chat));
  db.set("gold", std::move(gold));
  f.add(f.name + "Log", std::move(db));
}

// Numbers over time: frame rate and latency samples, per-character counters.
void series_addon(Gen& g, AddonFile& f, std::size_t target) {
  Sv db = Sv::table();
  std::set<std::string> seen;
  std::size_t size = 20;
  while (size < target) {
    Sv ch = Sv::table();
    Sv& samples = ch.set("samples", Sv::table());
    // 50 to 3999 samples, mixing full-precision floats from num with integers, so one list holds
    // both literal forms.
    const int n = static_cast<int>(g.log_between(50, 4000));
    for (int i = 0; i < n; ++i) {
      samples.push(g.rng.chance(50) ? g.num(g.unit() * 144) : g.integer(g.rng.below(400)));
    }
    Sv& counters = ch.set("counters", Sv::table());
    constexpr int SETTING_COUNT = static_cast<int>(std::size(SETTINGS));
    for (const int i : g.distinct(SETTING_COUNT, g.rng.between(3, 20))) {
      // Counter names reuse the setting keys, each at most once per character.
      counters.set(SETTINGS[i].key, g.integer(g.rng.below(100000)));
    }
    ch.set("since", g.integer(g.timestamp()));
    const std::string key = g.unique(seen, [&] { return g.character(); });
    size += ch.written_size(2) + key.size() + 8;
    db.set(key, std::move(ch));
  }
  f.add(f.name + "Stats", std::move(db));
}

using AddonKind = void (*)(Gen&, AddonFile&, std::size_t);

// An add-on of the addons mix: settings are the most common and the only kind of the smallest
// files; a few small globals sit beside the main one.
void mixed_addon(Gen& g, AddonFile& f, std::size_t target) {
  // Weights by repetition: settings 4 of 12, inventory 2, completion 1, aura 2, log 2, series 1.
  static constexpr AddonKind KINDS[] = {settings_addon,   settings_addon,  settings_addon,
                                        settings_addon,   inventory_addon, inventory_addon,
                                        completion_addon, aura_addon,      aura_addon,
                                        log_addon,        log_addon,       series_addon};
  // Files under 8 KiB are always settings; the kind is drawn only for larger ones.
  AddonKind kind = target < 8 * 1024 ? settings_addon : g.rng.pick(KINDS);
  if (g.rng.chance(30))
    f.add(f.name + "Version", Sv::string("v" + std::to_string(g.rng.below(12)) + "." +
                                         std::to_string(g.rng.below(40))));
  // The main kind gets 90% of the target; the optional per-character settings below use a tenth.
  kind(g, f, target * 9 / 10);
  if (g.rng.chance(40) && target > 4096) {
    // Shares the style. settings_addon names its global after second.name, giving the add-on name
    // plus "CharDB", and add() moves it into f so f.size counts it.
    AddonFile second{f.name + "Char", f.style, {}, 0};
    settings_addon(g, second, target / 10);
    for (auto& [name, value] : second.globals) f.add(name, std::move(value));
  }
  if (g.rng.chance(20)) f.add(f.name + "MinimapPos", g.ui(g.unit() * 360));
}

// ---- String-heavy add-ons ----

std::string serialized(Gen& g, std::size_t n) {
  // Serializer output: "^" tags, "~" escapes, now and then a quote or a backslash.
  std::string s = "^1";
  // Size is checked before each token, so the output exceeds n by at most one token plus the
  // closing "^^".
  while (s.size() < n) {
    switch (g.rng.below(6)) {
      case 0:
        s += "^T";
        break;
      case 1:
        s += "^t";
        break;
      case 2:
        // The number's digits follow the file's shortest_floats setting.
        s += "^N" + g.real(g.unit() * 1000);
        break;
      case 3:
        s += "^S" + g.name() + "~`" + g.realm();
        break;
      case 4:
        s += "^B";
        break;
      default:
        // The C++ literal "\\\"" appends a backslash and a double quote, which the writer must
        // escape in turn.
        s += "^S" + g.sentence(g.rng.between(1, 4)) + (g.rng.chance(10) ? "\\\"" : "");
        break;
    }
  }
  return s + "^^";
}

// Mixes five record kinds into four tables until the estimate reaches target: encoded exports,
// serializer exports, notes, foreign-script texts and chat history. Exports and notes share one
// seen set, so no key repeats among them.
void strings_addon(Gen& g, AddonFile& f, std::size_t target) {
  std::size_t size = 40;
  const int mix = g.rng.below(5);
  Sv exports = Sv::table();
  Sv notes = Sv::table();
  Sv texts = Sv::table();
  Sv history = Sv::table();
  std::set<std::string> seen;
  int text_id = g.rng.between(1, 2000);
  while (size < target) {
    const int r = (g.rng.below(5) + mix) % 5;
    if (r == 0) {
      // Log-uniform from 1 KiB to 200 KiB, capped at target so a small file gets no single export
      // bigger than itself.
      const auto n = static_cast<std::size_t>(
          std::min(g.log_between(1024, 200 * 1024), static_cast<double>(target)));
      // About 4 in 10 exports use the base64 alphabet; the prefix is added to half of them
      // independently.
      Sv s = Sv::string((g.rng.chance(50) ? "!WA:2!" : "") + g.encoded(n, g.rng.chance(40)));
      size += s.written_size(0) + 40;
      exports.set(g.unique(seen, [&] { return g.spell_name() + " - " + g.name(); }), std::move(s));
    } else if (r == 1) {
      const auto n = static_cast<std::size_t>(g.log_between(200, 50 * 1024));
      Sv s = Sv::string(serialized(g, n));
      size += s.written_size(0) + 40;
      exports.set(g.unique(seen, [&] { return g.character(); }), std::move(s));
    } else if (r == 2) {
      std::string text;
      const int paragraphs = g.rng.between(1, 6);
      for (int p = 0; p < paragraphs; ++p) {
        if (p > 0) text += "\n\n";
        text += g.sentence(g.rng.between(5, 60));
        if (g.rng.chance(20)) text += " \"" + g.sentence(3) + "\" \\o/";
        if (g.rng.chance(30)) text += " " + g.item_link();
      }
      Sv s = Sv::string(std::move(text));
      size += s.written_size(3) + 30;
      notes.set(g.unique(seen, [&] { return g.character(); }), std::move(s));
    } else if (r == 3) {
      // Text keys rise by 1..40 from a random start, so texts is a sparse integer-keyed table.
      text_id += g.rng.between(1, 40);
      Sv& t = texts.set(text_id, Sv::table());
      t.set("title", Sv::string(g.foreign(g.rng.between(1, 5))));
      t.set("text", Sv::string(g.foreign(g.rng.between(5, 60))));
      // The locale label is drawn apart from foreign's script choice.
      t.set("locale", Sv::string(g.rng.chance(60) ? "ruRU" : "koKR"));
      size += t.written_size(3) + 20;
    } else {
      Sv s = Sv::string(chat_line(g));
      size += s.written_size(3) + 12;
      history.push(std::move(s));
    }
  }
  Sv db = Sv::table();
  db.set("exports", std::move(exports));
  db.set("notes", std::move(notes));
  db.set("texts", std::move(texts));
  db.set("history", std::move(history));
  f.add(f.name + "DB", std::move(db));
}

// ---- Combat logs ----

void combatlog_addon(Gen& g, AddonFile& f, std::size_t target) {
  // Builds fights until the estimate reaches target; each fight is measured only after it is
  // complete, so the last one can overshoot by a whole fight.
  Sv db = Sv::table();
  Sv& fights = db.set("fights", Sv::table());
  std::vector<std::string> raid;
  const int raid_size = g.rng.between(5, 40);
  // Raid names are drawn without unique, so two members can share a name.
  for (int i = 0; i < raid_size; ++i) raid.push_back(g.name());
  std::vector<std::pair<int, std::string>> spells;
  // A fixed pool of 60 spells, reused by every fight's events and totals.
  for (int i = 0; i < 60; ++i) spells.emplace_back(g.spell_id(), g.spell_name());
  const bool maps = g.rng.chance(40);  // records as small maps rather than lists
  std::size_t size = 40;
  while (size < target) {
    Sv fight = Sv::table();
    // A float clock start; event times grow from here while the fight's "start" field is a
    // separate timestamp.
    const double start = 10'000 + g.unit() * 400'000;
    fight.set("start", g.integer(g.timestamp()));
    fight.set("zone", Sv::string(g.rng.pick(ZONES)));
    fight.set("enemy", Sv::string(g.rng.pick(MOBS)));
    fight.set("duration", g.num(std::round(g.unit() * 600'000) / 1000));
    fight.set("success", g.flag());
    Sv& events = fight.set("events", Sv::table());
    const int n = static_cast<int>(g.log_between(100, 4000));
    double t = start;
    for (int i = 0; i < n; ++i) {
      // Steps of 0 to 0.4 rounded to thousandths: unit 0.5 gives round(200) / 1000 = 0.2.
      t += std::round(g.unit() * 400) / 1000;
      const auto& spell = spells[static_cast<std::size_t>(g.rng.below(60))];
      // About 70 in 100 events go from a raid member to a mob; the rest go the other way.
      const bool from_raid = g.rng.chance(70);
      const std::string source =
          from_raid ? raid[static_cast<std::size_t>(g.rng.below(raid_size))] : g.rng.pick(MOBS);
      const std::string dest =
          from_raid ? g.rng.pick(MOBS) : raid[static_cast<std::size_t>(g.rng.below(raid_size))];
      const int amount = g.rng.between(1, 12000);
      Sv e = Sv::table();
      if (maps) {
        e.set("t", g.num(t));
        e.set("e", Sv::string(g.rng.pick(EVENTS)));
        e.set("s", Sv::string(source));
        e.set("d", Sv::string(dest));
        e.set("id", g.integer(spell.first));
        e.set("a", g.integer(amount));
        if (g.rng.chance(20)) e.set("c", Sv::boolean(true));
      } else {
        // The list form has ten positions, including the spell name beside its id, so it is longer
        // per record than the map form.
        e.push(g.num(t));
        e.push(Sv::string(g.rng.pick(EVENTS)));
        e.push(Sv::string(source));
        e.push(Sv::string(dest));
        e.push(g.integer(spell.first));
        e.push(Sv::string(spell.second));
        e.push(g.integer(amount));
        e.push(g.integer(g.rng.chance(90) ? 0 : g.rng.below(5000)));
        // rng.below(7) chooses the shift, so the value is a power of two.
        e.push(g.integer(1 << g.rng.below(7)));
        e.push(g.flag());
      }
      events.push(std::move(e));
    }
    Sv& totals = fight.set("players", Sv::table());
    // One totals entry per raid name, each with 1 to 8 per-spell rows keyed by spell id.
    for (const auto& who : raid) {
      Sv& p = totals.set(who, Sv::table());
      p.set("damage", g.integer(g.rng.below(5'000'000)));
      p.set("healing", g.integer(g.rng.below(3'000'000)));
      p.set("active", g.num(std::round(g.unit() * 600'000) / 1000));
      Sv& by_spell = p.set("spells", Sv::table());
      for (int k = g.rng.between(1, 8); k > 0; --k) {
        const auto& spell = spells[static_cast<std::size_t>(g.rng.below(60))];
        Sv& s = by_spell.set(spell.first, Sv::table());
        s.set("hits", g.integer(g.rng.below(400)));
        s.set("total", g.integer(g.rng.below(900'000)));
        s.set("min", g.integer(g.rng.below(900)));
        s.set("max", g.integer(g.rng.below(20'000)));
      }
    }
    size += fight.written_size(2) + 16;
    fights.push(std::move(fight));
  }
  f.add(f.name + "DB", std::move(db));
}

// ---- Auction prices ----

void prices_addon(Gen& g, AddonFile& f, std::size_t target) {
  Sv db = Sv::table();
  // Chosen once, so every item in the file uses the same one of four layouts.
  const int layout = g.rng.below(4);
  std::set<std::string> seen;
  std::size_t size = 40;
  while (size < target) {
    // Twelve realms and two factions give 24 distinct keys; beyond that, unique's numbered
    // fallback makes further keys.
    Sv& realm = db.set(
        g.unique(seen, [&] { return g.realm() + (g.rng.chance(50) ? "-Horde" : "-Alliance"); }),
        Sv::table());
    realm.set("lastScan", g.integer(g.timestamp()));
    Sv& items = realm.set("items", Sv::table());
    const int n = static_cast<int>(g.log_between(500, 40000));
    int id = g.rng.between(1, 200);
    // The loop also checks size, so the last realm is cut off as soon as target is met, unlike
    // generators that finish a whole record.
    for (int i = 0; i < n && size < target; ++i, id += g.rng.between(1, 12)) {
      // Log-uniform from 1 to 5e8, so most prices are small and a few are very large.
      const std::int64_t market = static_cast<std::int64_t>(g.log_between(1, 5e8));
      Sv v = Sv::table();
      switch (layout) {
        case 0:  // [19019] = { min buyout, market value, quantity, last seen }
          // Integer arithmetic: market 1000 with 95 gives 950; market 3 with 85 gives 255 / 100 =
          // 2, truncated.
          v.push(g.integer(market * g.rng.between(80, 120) / 100));
          v.push(g.integer(market));
          v.push(g.integer(g.rng.between(1, 2000)));
          v.push(g.integer(g.timestamp()));
          size += v.written_size(4) + 14;
          items.set(id, std::move(v));
          break;
        case 1: {  // ["i:19019"] = { ["minBuyout"] = ..., ... }
          v.set("minBuyout", g.integer(market * g.rng.between(80, 120) / 100));
          v.set("marketValue", g.integer(market));
          v.set("quantity", g.integer(g.rng.between(1, 2000)));
          v.set("lastSeen", g.integer(g.timestamp()));
          if (g.rng.chance(30)) v.set("historical", g.num(static_cast<double>(market) * 1.03));
          // Keys are "i:" plus the id, and about 15 in 100 get two more numbers after "::".
          std::string key = "i:" + std::to_string(id);
          if (g.rng.chance(15))
            key += "::" + std::to_string(g.rng.between(1, 6)) + ":" +
                   std::to_string(g.rng.between(1, 9000));
          size += v.written_size(4) + key.size() + 10;
          items.set(std::move(key), std::move(v));
          break;
        }
        case 2: {  // ["19019"] = "min,market,quantity,seen"
          Sv s = Sv::string(std::to_string(market * g.rng.between(80, 120) / 100) + "," +
                            std::to_string(market) + "," + std::to_string(g.rng.between(1, 2000)) +
                            "," + std::to_string(g.timestamp()));
          size += s.written_size(4) + 16;
          // The id as a string key, unlike layouts 0 and 3, which use integer keys.
          items.set(std::to_string(id), std::move(s));
          break;
        }
        default: {  // [19019] = { [day] = price } over recent days
          // The days table is filled in place; day keys start at 19800 plus up to 199 and rise by
          // 1..3, with 1 to 14 entries.
          Sv& days = items.set(id, Sv::table());
          int day = 19'800 + g.rng.below(200);
          for (int k = g.rng.between(1, 14); k > 0; --k, day += g.rng.between(1, 3)) {
            days.set(day, g.integer(market * g.rng.between(80, 120) / 100));
          }
          size += days.written_size(4) + 14;
          break;
        }
      }
    }
  }
  f.add(f.name + "DB", std::move(db));
}

// ---- Spell ids to names ----

// Spell ids over 1..450000: the oldest ranges dense, the rest thinner, a few far beyond.
void spell_table(Gen& g, AddonFile& f, std::size_t target) {
  // Target divided by 33.2 gives the key count: 4 MiB (4194304 bytes) gives 126334 keys.
  const auto keys = static_cast<std::size_t>(static_cast<double>(target) / 33.2);
  // Densities to reach `keys`: a third of the ids below 60000, a quarter above, scaled when more
  // keys are asked than one table of real spells holds.
  const double scale = std::max(1.0, static_cast<double>(keys) / 118'000.0);
  const auto top = static_cast<std::int64_t>(450'000 * scale);
  const double dense = std::min(0.9, 0.33 * static_cast<double>(keys) / 118'000.0 / scale);
  const double thin =
      (static_cast<double>(keys) - dense * 60'000) / static_cast<double>(top - 60'000);
  Sv names = Sv::table();
  std::size_t n = 0;
  // Each id is kept when a fresh unit() falls under its band's density. The loop stops at keys or
  // top, so n can end below keys when the draws run short.
  for (std::int64_t id = 1; id <= top && n < keys; ++id) {
    if (g.unit() < (id < 60'000 ? dense : thin)) {
      std::string name = g.spell_name();
      if (g.rng.chance(30)) name += " " + std::string(g.rng.pick(SPELL_WORDS));
      if (g.rng.chance(25)) name += " (Rank " + std::to_string(g.rng.between(1, 12)) + ")";
      names.set(id, Sv::string(std::move(name)));
      ++n;
    }
  }
  std::int64_t far = top;
  // Adds keys / 100 more ids above top, each 1..2000 past the last, so n ends above keys: 1263
  // extra for 126334.
  for (const std::size_t end = n + keys / 100; n < end; ++n) {
    far += g.rng.between(1, 2000);
    names.set(far, Sv::string(g.spell_name()));
  }
  Sv db = Sv::table();
  db.set("build", g.integer(g.rng.between(30000, 60000)));
  db.set("locale", Sv::string("enUS"));
  db.set("names", std::move(names));
  f.add(f.name + "DB", std::move(db));
}

// Splits the target: displays get half, settings a fifth, and inventory whatever f.size says is
// left. f.size already counts the first two globals' estimates, and min keeps the subtraction from
// wrapping when they overshoot. A remainder of 0 makes inventory_addon skip its loop and add an
// empty Characters table.
void large_addon(Gen& g, AddonFile& f, std::size_t target) {
  // One large add-on keeps several kinds of data: display configurations, settings, contents.
  aura_addon(g, f, target / 2);
  // aura_addon adds exactly one global, at the end, so back() is its database; renaming it keeps
  // it apart from the settings global named after the add-on plus "DB".
  f.globals.back().first = f.name + "Displays";
  settings_addon(g, f, target / 5);
  inventory_addon(g, f, target - std::min(target, f.size));
  // Renamed because inventory_addon would otherwise use the same "DB" name as settings_addon's
  // global just before it.
  f.globals.back().first = f.name + "Items";
}

// Heads cycle with i % 24 and tails with (7i + i / 24) % 20. For i = 24q + r the tail index is (9q
// + 7r) % 20, and 9 is prime to 20, so each of the first 480 names differs. Example: i = 25 gives
// head 1 and tail 176 % 20 = 16, "AshMaster".
std::string addon_name(int i) {
  const int heads = static_cast<int>(std::size(ADDON_HEADS));
  const int tails = static_cast<int>(std::size(ADDON_TAILS));
  // Heads and tails paired so that the first heads * tails names all differ.
  std::string s = std::string(ADDON_HEADS[i % heads]) + ADDON_TAILS[(7 * i + i / heads) % tails];
  // From 480 on, the quotient is appended: i = 480 gives "ZelFrames1".
  if (i >= heads * tails) s += std::to_string(i / (heads * tails));
  return s;
}

// The sizes of one shape's files: log-uniform between bounds, or one file of all.
struct Sizes {
  // Lower bound in bytes; generate_shape also stops when less than half of it remains.
  double low;
  double high;
  // True for log-uniform draws between the bounds, false for uniform ones.
  bool log;
};

Sizes sizes_of(Shape shape) {
  switch (shape) {
    case Shape::Addons:
      // 1 KiB to 4 MiB, log-uniform, so most add-ons are small.
      return {1024, 4 << 20, true};
    case Shape::Strings:
      return {4096, 4 << 20, true};
    case Shape::Combatlog:
      // Uniform from 512 KiB to 4 MiB: combat logs are all large.
      return {512 << 10, 4 << 20, false};
    case Shape::Prices:
      return {200 << 10, 4 << 20, true};
    case Shape::Sparse:
    case Shape::Large4:
      // A narrow uniform band just under and over 4 MiB for the single-file shapes.
      return {3.85 * (1 << 20), 4.05 * (1 << 20), false};
  }
  // Reached only for a value outside the enumerators.
  return {1024, 4 << 20, true};
}

AddonKind kind_of(Shape shape) {
  switch (shape) {
    case Shape::Addons:
      return mixed_addon;
    case Shape::Strings:
      return strings_addon;
    case Shape::Combatlog:
      return combatlog_addon;
    case Shape::Prices:
      return prices_addon;
    case Shape::Sparse:
      return spell_table;
    case Shape::Large4:
      return large_addon;
  }
  // Reached only for a value outside the enumerators.
  return mixed_addon;
}

}  // namespace

// Matches exact lowercase names only; any other text, such as "Addons", gives nullopt.
std::optional<Shape> shape_named(std::string_view name) {
  if (name == "addons") return Shape::Addons;
  if (name == "strings") return Shape::Strings;
  if (name == "combatlog") return Shape::Combatlog;
  if (name == "prices") return Shape::Prices;
  if (name == "sparse") return Shape::Sparse;
  if (name == "large4") return Shape::Large4;
  return std::nullopt;
}

// Returns false as soon as emit does. With split, emit gets one named text per file; without it,
// emit gets one text with an empty name, and its result is returned.
bool generate_shape(
    Shape shape, std::size_t total, std::uint64_t seed, bool split,
    const std::function<bool(const std::string& name, const std::string& text)>& emit) {
  // Each file's Gen takes the next plan draw as its seed, so file i's content depends only on seed
  // and i.
  Rng plan(seed);
  const Sizes sizes = sizes_of(shape);
  const AddonKind kind = kind_of(shape);
  // Sparse and large4 as one file are one add-on of the whole size.
  const bool one_addon = !split && (shape == Shape::Sparse || shape == Shape::Large4);
  const bool strings = shape == Shape::Strings;
  std::string text;
  std::size_t written = 0;
  // Files until the total is reached; a remainder much smaller than the shape's files is left out.
  for (int i = 0; written < total && !(one_addon && i > 0) &&
                  (i == 0 || static_cast<double>(total - written) > sizes.low / 2);
       ++i) {
    Gen g(plan.next());
    const double u = g.unit();
    // Log-uniform: with bounds 1 KiB and 4 MiB, u 0.5 gives sqrt(1024 × 4194304) = 64 KiB.
    // Uniform: low plus u times the span.
    double size = sizes.log ? std::exp(std::log(sizes.low) + u * std::log(sizes.high / sizes.low))
                            : sizes.low + u * (sizes.high - sizes.low);
    if (one_addon) size = static_cast<double>(total);
    // Caps each file at what remains plus 512: with 100 KiB left, a 2 MiB draw becomes 100.5 KiB.
    size = std::min(size, static_cast<double>(total - written) + 512);
    AddonFile f{addon_name(i), {}, {}, 0};
    // Style flags are drawn after the size and before the generator, as part of each file's fixed
    // draw order.
    f.style.crlf = g.rng.chance(50);
    // Colour codes with "\124" and non-ASCII bytes as escapes come from a part of the files.
    f.style.escape_pipes = g.rng.chance(strings ? 45 : 25);
    f.style.escape_high = g.rng.chance(strings ? 30 : 5);
    // Set before the generator runs, so every float in one file uses one format.
    g.shortest_floats = g.rng.chance(70);
    kind(g, f, static_cast<std::size_t>(size));
    // With split, each file gets a fresh text and its own header. Without split, the header is
    // written once, with the first file's style, and later files append to it.
    if (split || text.empty()) {
      text.clear();
      SvWriter(text).start_file(f.style);
    }
    const std::size_t before = text.size();
    SvWriter writer(text);
    // Each file's globals are written with their own file's style, even inside one shared text.
    for (const auto& [name, value] : f.globals) writer.global(name, value, f.style);
    // Counts the bytes actually written for the globals, not the estimates, and leaves out the
    // header.
    written += text.size() - before;
    if (split && !emit(f.name + ".lua", text)) return false;
  }
  // With split every file has already been emitted; otherwise the single combined text, possibly
  // only a header, goes out now.
  return split || emit("", text);
}

}  // namespace quorvane::bench
