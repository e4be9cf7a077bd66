/*
 * Finds game install folders on the host, including ones inside a Wine prefix. Candidates come
 * first from absolute paths found as strings in the agent's product database, which is parsed as
 * schema-less protocol-buffer data. Fixed places on drives C to H follow, and host_path maps each
 * Windows path into the prefix's dosdevices folder. Every candidate passes through
 * resolve_game_dir. The results keep first-seen order, with repeats of the same text dropped.
 */
#include "wow/discovery.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

#include "base/files.h"
#include "base/folder_listing.h"
#include "base/utf8.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;

// The agent database is small; anything larger is not one.
constexpr std::uint64_t MAX_PRODUCT_DB_BYTES = 4 * 1024 * 1024;
// Nested messages are walked this many levels below the top.
constexpr std::size_t MAX_PROTOBUF_DEPTH = 8;
// A 64-bit value needs at most ten 7-bit groups, so a tenth byte that still has its continuation
// bit is rejected.
constexpr std::size_t MAX_VARINT_BYTES = 10;

// Used when the search carries no program_data.
constexpr std::string_view DEFAULT_PROGRAM_DATA = "C:\\ProgramData";
// Each letter is paired with each place below, giving up to 36 fixed candidates after the database
// paths.
constexpr std::string_view DRIVE_LETTERS = "CDEFGH";
constexpr std::string_view INSTALL_PLACES[] = {
    "\\Program Files (x86)\\World of Warcraft",
    "\\Program Files\\World of Warcraft",
    "\\Games\\World of Warcraft",
    "\\Blizzard\\World of Warcraft",
    "\\Battle.net\\World of Warcraft",
    "\\World of Warcraft",
};

// The error_code overload does not throw, so a missing or unreadable path just counts as not a
// folder.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_windows_absolute(std::string_view text) {
  return text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

// "_forever_", "_forever_ptr_" and the like; "_forever" and "_Forever_" are not.
bool is_game_subfolder_name(const std::string& name) {
  // The match is case-sensitive, and names that are not valid UTF-8 are skipped.
  return name.size() >= 8 && name.starts_with("_forever") && name.ends_with("_") &&
         base::is_valid_utf8(name);
}

// Sub-folders with a game folder's name, by name bytes, links followed.
std::vector<fs::path> game_subfolders(const fs::path& chosen) {
  std::vector<fs::path> out;
  for (fs::path& entry : base::sorted_folder_entries(chosen)) {
    // The cheap name test runs first, so only matching entries cost a folder lookup.
    if (is_game_subfolder_name(entry.filename().native()) && is_folder(entry)) {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

// "/a/b/" names the same folder as "/a/b".
fs::path without_trailing_separator(const fs::path& path) {
  fs::path out = path;
  while (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// Hashes a path the way paths compare: component by component, so "/a//b" and "/a/b" meet.
struct PathHash {
  std::size_t operator()(const fs::path& path) const noexcept { return fs::hash_value(path); }
};

// A cursor over a byte view; each read moves pos forward and returns false rather than reading
// past the end.
struct Reader {
  std::string_view bytes;
  std::size_t pos = 0;

  bool varint(std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < MAX_VARINT_BYTES; ++i) {
      if (pos >= bytes.size()) return false;
      const auto byte = static_cast<std::uint8_t>(bytes[pos++]);
      // Bits beyond 64 in a tenth byte are dropped, as protocol-buffer readers do.
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  bool skip(std::uint64_t n) {
    // Written as a subtraction so a huge n cannot overflow pos + n; pos never exceeds the size, so
    // the difference does not wrap.
    if (n > bytes.size() - pos) return false;
    pos += static_cast<std::size_t>(n);
    return true;
  }
};

}  // namespace

// Accepts three shapes. A path ending in WTF yields its parent when that parent holds WTF/Account.
// A folder holding WTF/Account yields itself. Otherwise the answer is one of its _forever…_
// subfolders.
std::optional<fs::path> resolve_game_dir(const fs::path& chosen) {
  const fs::path named = without_trailing_separator(chosen);
  // A WTF folder whose parent lacks WTF/Account yields nothing instead of falling through to the
  // other checks.
  if (named.filename() == "WTF") {
    fs::path parent = named.parent_path();
    if (is_folder(parent / "WTF" / "Account")) return parent;
    return std::nullopt;
  }
  if (is_folder(chosen / "WTF" / "Account")) return chosen;

  const std::vector<fs::path> subfolders = game_subfolders(chosen);
  // The live game's own folder wins over test and beta folders when both hold data.
  std::vector<fs::path> ordered = subfolders;
  // Moves a folder named exactly _forever_ to the front; the rest keep their listed order.
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](const fs::path& p) { return p.filename() == "_forever_"; });
  for (const fs::path& sub : ordered) {
    if (is_folder(sub / "WTF")) return sub;
  }
  // If no subfolder has WTF yet, the first in listing order is still returned.
  if (!subfolders.empty()) return subfolders.front();
  return std::nullopt;
}

// Returns false on a truncated field or on any wire type other than 0, 1, 2 or 5. Strings already
// pushed to out stay there after a failure.
bool collect_protobuf_strings(std::string_view bytes, std::size_t depth,
                              std::vector<std::string>& out) {
  Reader reader{bytes};
  while (reader.pos < bytes.size()) {
    std::uint64_t key = 0;
    if (!reader.varint(key)) return false;
    // The low three bits of a key give the wire type; the field number above them is not needed.
    switch (key & 7) {
      case 0: {
        std::uint64_t ignored = 0;
        if (!reader.varint(ignored)) return false;
        break;
      }
      case 1:
        if (!reader.skip(8)) return false;
        break;
      case 5:
        if (!reader.skip(4)) return false;
        break;
      case 2: {
        std::uint64_t length = 0;
        if (!reader.varint(length)) return false;
        const std::size_t start = reader.pos;
        if (!reader.skip(length)) return false;
        const std::string_view field = bytes.substr(start, static_cast<std::size_t>(length));
        // Every byte field is also tried as a nested message, down to 8 levels. Strings from a
        // nested walk are kept only if that walk succeeds completely.
        if (depth < MAX_PROTOBUF_DEPTH) {
          std::vector<std::string> nested;
          if (collect_protobuf_strings(field, depth + 1, nested)) {
            for (std::string& text : nested) out.push_back(std::move(text));
          }
        }
        // The field itself is kept as well, so a parsable field can appear both as its parts and
        // as a whole.
        if (base::is_valid_utf8(field)) out.emplace_back(field);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Paths starting with / pass through unchanged. With prefix /p, D:\Games\..\X becomes
// /p/dosdevices/d:/X.
std::optional<fs::path> host_path(std::string_view path, const std::optional<fs::path>& prefix) {
  if (path.starts_with('/')) return fs::path(path);
  if (!is_windows_absolute(path) || !prefix) return std::nullopt;

  // Windows resolves "." and ".." itself and never climbs above the drive's root.
  std::vector<std::string_view> parts;
  // Walks the path after C:\, dropping empty parts from doubled separators as well as . parts.
  std::string_view rest = path.substr(3);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, end);
    if (part == "..") {
      // A .. at the root is dropped, so C:\..\a gives just a.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  // OR-ing with 0x20 lowercases an ASCII letter: D becomes d.
  const char drive[] = {static_cast<char>(path[0] | 0x20), ':', '\0'};
  fs::path out = *prefix / "dosdevices" / drive;
  for (std::string_view part : parts) out /= part;
  return out;
}

InstallSearch search_from_environment() {
  InstallSearch search;
  // An empty variable is treated the same as an unset one.
  if (const char* value = std::getenv("ProgramData"); value != nullptr && *value != '\0') {
    search.program_data = value;
  }
  // With neither WINEPREFIX nor HOME, wine_prefix stays empty and drive paths cannot be mapped.
  if (const char* value = std::getenv("WINEPREFIX"); value != nullptr && *value != '\0') {
    search.wine_prefix = fs::path(value);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    search.wine_prefix = fs::path(home) / ".wine";
  }
  return search;
}

std::vector<std::string> find_wow_installs(const InstallSearch& search) {
  std::vector<fs::path> candidates;
  // The agent database may hold tens of thousands of paths; each is looked up once.
  std::unordered_set<fs::path, PathHash> kept;

  // A drive-style ProgramData is mapped into the prefix, and without a prefix the database is
  // skipped; any other text is used as it is.
  const std::string program_data = search.program_data.value_or(std::string(DEFAULT_PROGRAM_DATA));
  const std::optional<fs::path> data_folder = is_windows_absolute(program_data)
                                                  ? host_path(program_data, search.wine_prefix)
                                                  : std::optional<fs::path>(program_data);
  if (data_folder) {
    const fs::path product_db = *data_folder / "Battle.net" / "Agent" / "product.db";
    const std::optional<base::FileStamp> stamp = base::file_stamp(product_db);
    // The stamp's size is checked before reading, so a missing or oversized file is never opened;
    // both cases skip the database.
    auto bytes = stamp && stamp->size <= MAX_PRODUCT_DB_BYTES
                     ? base::read_file(product_db, MAX_PRODUCT_DB_BYTES, base::FinalLink::Follow)
                     : std::expected<std::string, std::string>(std::unexpected(""));
    if (bytes) {
      std::vector<std::string> texts;
      // A walk that breaks halfway still yields the paths found before the break.
      collect_protobuf_strings(*bytes, 0, texts);
      for (const std::string& text : texts) {
        const bool looks_absolute =
            (text.size() >= 4 && is_windows_absolute(text)) || text.starts_with('/');
        if (!looks_absolute) continue;
        const bool has_control = std::any_of(text.begin(), text.end(), [](char c) {
          return static_cast<unsigned char>(c) < 32 || c == 0x7F;
        });
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        bool has_c1 = false;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
          if (static_cast<unsigned char>(text[i]) == 0xC2 &&
              static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            has_c1 = true;
          }
        }
        if (has_control || has_c1) continue;
        std::optional<fs::path> path = host_path(text, search.wine_prefix);
        if (!path) continue;
        *path = without_trailing_separator(*path);
        // PathHash follows path equality, so paths the set treats as equal also share a hash.
        if (!kept.insert(*path).second) continue;
        candidates.push_back(std::move(*path));
      }
    }
  }

  // Fixed places bypass the kept set; any overlap with database paths is caught later by the text
  // set.
  for (const char letter : DRIVE_LETTERS) {
    for (const std::string_view place : INSTALL_PLACES) {
      std::string windows_path{letter, ':'};
      windows_path += place;
      if (auto path = host_path(windows_path, search.wine_prefix)) candidates.push_back(*path);
    }
  }

  std::vector<std::string> found;
  std::unordered_set<std::string> listed;
  // Order is database paths first, then fixed places, and the first candidate to resolve to a
  // folder wins its spot.
  for (const fs::path& candidate : candidates) {
    const std::optional<fs::path> game = resolve_game_dir(candidate);
    if (!game) continue;
    // Repeats are dropped after resolving, so two candidates leading to one game folder list it
    // once.
    std::string text = base::decode_utf8_lossy(game->native());
    if (listed.insert(text).second) found.push_back(std::move(text));
  }
  return found;
}

// Reads the environment on every call, so changes to ProgramData, WINEPREFIX or HOME apply to the
// next search.
std::vector<std::string> find_wow_installs() {
  return find_wow_installs(search_from_environment());
}

}  // namespace quorvane::wow
