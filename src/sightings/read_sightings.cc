#include "sightings/read_sightings.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "base/crypto.h"
#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/file_buffer.h"
#include "base/files.h"
#include "base/folder_listing.h"
#include "base/utf8.h"
#include "luasv/luasv.h"
#include "sightings/character_records.h"
#include "sightings/collection_source.h"
#include "sightings/install_key.h"
#include "sightings/lua_values.h"
#include "sightings/zelvik_extract.h"
#include "wow/layout.h"

namespace quorvane::sightings {

namespace {

namespace fs = std::filesystem;
using base::Value;

constexpr std::string_view COLLECTOR_FILE = "WowQuorvane.lua";
constexpr std::string_view SEARCH_FILE = "QuorvaneSearch.lua";
constexpr std::string_view COLLECTOR_GLOBAL = "WowQuorvaneSightings";
constexpr std::string_view COLLECTOR_DB_GLOBAL = "WowQuorvaneDB";
constexpr std::string_view SEARCH_GLOBAL = "QuorvaneSearchSightings";
constexpr std::string_view TROPHY_KIND = "trophy_pending";
constexpr std::size_t ZELVIK_STREAM_ID_CHARS = 32;

// A collector file of tens of megabytes is normal; the cap only keeps a runaway file from
// exhausting memory.
constexpr std::size_t MAX_SAVED_VARIABLES_BYTES = std::size_t{512} << 20;

// One line, written at once, so lines of jobs on other threads never interleave with it. The
// error is the reader's own text and stands as it was written.
void report(const fs::path& path, const std::string& error) {
  base::write_diagnostic_line("sightings " + base::escape_controls(path.string()) + ": " + error);
}

// A file that is not there at all is no news: most accounts lack one add-on or another.
bool is_missing(const fs::path& path) {
  std::error_code ec;
  return !fs::exists(path, ec) && !ec;
}

// The file's globals, or none after saying on standard error why it could not be had. The
// reader owns the bytes and gives read pages back as it goes, so a large file and the tree it
// becomes are not both held at full size. When its records move on one by one into streams while
// the rest of the tree goes (`records_kept`), the tree takes its memory from the ordinary
// allocator, which reuses what goes: chunks of the document's own would stay whole for as long as
// any record in them lives. When nothing of the tree outlives the document, its own chunks are
// the cheaper way by far, to fill and to give back.
std::optional<luasv::SavedVariablesDocument> read_saved_file(const fs::path& path,
                                                             bool records_kept) {
  // The player may have linked the file in from elsewhere; it still has to be a regular file.
  auto bytes = base::read_file_buffer(path, MAX_SAVED_VARIABLES_BYTES, base::FinalLink::Follow);
  if (!bytes) {
    report(path, bytes.error());
    return std::nullopt;
  }
  luasv::ReadOptions options;
  if (records_kept) options.arena_from = std::numeric_limits<std::size_t>::max();
  auto document =
      luasv::parse_saved_variables_consuming(std::move(*bytes), luasv::RELEASE_STEP, options);
  if (!document) {
    report(path, document.error());
    return std::nullopt;
  }
  return std::move(*document);
}

// A global taken out of the document, so that its records can be moved on rather than copied.
Value take_global(luasv::SavedVariablesDocument& document, std::string_view name) {
  Value* global = document.find(name);
  return global != nullptr ? std::move(*global) : Value();
}

const Value& member(const Value& table, std::string_view key) {
  static const Value NONE;
  const Value* v = table.get(key);
  return v != nullptr ? *v : NONE;
}

bool is_one(const Value* value) {
  return value != nullptr && value->is_int() && value->as_int() == 1;
}

// The trophies a collector file still waits to hear of: "pending" maps an npc id to the kills
// counted so far, with the npc's name and zone.
std::optional<SightingStream> trophy_stream(const Value& collector_db, std::string_view id,
                                            const Value& client) {
  SightingStream stream;
  for (const auto& [key, entry] : value_strings(member(collector_db, "pending"))) {
    const std::optional<std::int64_t> npc = positive_id(Value(key));
    const Value* kills = entry->get("kills");
    if (!npc || kills == nullptr) continue;
    if (!(kills->is_int() && kills->as_int() >= 1) && !kills->is_uint()) continue;
    base::Map record;  // members appended in key order
    record.append("k", Value(TROPHY_KIND));
    record.append("kills", *kills);
    if (auto name = short_text(member(*entry, "name"))) record.append("name", *name);
    record.append("npc", Value(*npc));
    if (auto zone = short_text(member(*entry, "zone"))) record.append("zone", *zone);
    stream.facts.emplace_back(std::move(record));
  }
  if (stream.facts.empty()) return std::nullopt;
  stream.id = std::string(id);
  stream.client = client_facts(client);
  stream.source = std::string(SOURCE_QUORVANE);
  stream.discovery = true;
  return stream;
}

// One account's collector file: its install id, trophy stream, collection source and, when
// sightings are gathered, its table streams.
void read_collector_file(const std::string& account, const fs::path& path, bool include,
                         GatheredSightings& out) {
  if (is_missing(path)) return;
  std::optional<luasv::SavedVariablesDocument> document = read_saved_file(path, include);
  if (!document) return;
  Value table = take_global(*document, COLLECTOR_GLOBAL);
  Value collector_db = take_global(*document, COLLECTOR_DB_GLOBAL);
  document->clear();

  const base::String* id_member = table.get_string("id");
  if (id_member == nullptr || !valid_addon_id(*id_member)) return;
  const std::string id(*id_member);
  // The feedback file keys kill counts by install id even for a table we cannot read further.
  out.collector_ids[account] = id;
  if (!is_one(table.get("v"))) return;

  const bool db_current = is_one(collector_db.get("schemaVersion"));
  if (db_current) {
    if (auto trophies = trophy_stream(collector_db, id, member(table, "client"))) {
      out.streams.push_back(std::move(*trophies));
    }
  }
  if (!include && table.is_map()) {
    // Only the current stream's id, characters and client facts are wanted, for the collection
    // source: the records would only be moved into streams that are dropped at once. Characters
    // and client facts are copied into records of their own, so nothing of the document
    // outlives this call and its chunks go back whole.
    table.as_map().erase("facts");
    table.as_map().erase("older");
  }
  std::vector<SightingStream> streams = sightings_table_streams(std::move(table));
  if (db_current && !streams.empty()) {
    out.collections.push_back(collection_source(collector_db, streams.back()));
  }
  if (!include) return;
  for (SightingStream& stream : streams) out.streams.push_back(std::move(stream));
}

void read_search_file(const fs::path& path, GatheredSightings& out) {
  std::optional<luasv::SavedVariablesDocument> document = read_saved_file(path, true);
  if (!document) return;
  Value table = take_global(*document, SEARCH_GLOBAL);
  document->clear();
  for (SightingStream& stream : sightings_table_streams(std::move(table))) {
    out.streams.push_back(std::move(stream));
  }
}

// Stable for one account while the ledger keeps its secret, and says nothing of the account's
// name to whoever sees the id.
std::string zelvik_stream_id(std::string_view secret, std::string_view account) {
  std::string text;
  text.reserve(secret.size() + 1 + account.size());
  text.append(secret).append(":").append(account);
  return base::sha256_hex(text).substr(0, ZELVIK_STREAM_ID_CHARS);
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> collector_saved_files(const fs::path& game) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const fs::path& entry : base::sorted_folder_entries(game / "WTF" / "Account")) {
    out.emplace_back(base::decode_utf8_lossy(entry.filename().native()),
                     entry / "SavedVariables" / COLLECTOR_FILE);
  }
  // Two folder names that differ only in invalid bytes give one text: the paths order those.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.native() < b.second.native();
  });
  return out;
}

GatheredSightings read_sightings(const fs::path& game, std::string_view secret,
                                 const std::vector<AccountDatabase>& databases, bool include) {
  GatheredSightings out;
  for (const auto& [account, path] : collector_saved_files(game)) {
    read_collector_file(account, path, include, out);
  }
  if (include) {
    for (const wow::SavedVariablesFile& file : wow::saved_variables_files(game, SEARCH_FILE)) {
      read_search_file(file.path, out);
    }
    static const Value NONE;
    for (const AccountDatabase& account : databases) {
      const Value& database = account.database != nullptr ? *account.database : NONE;
      const Value* sample = database.get("sample");
      if (sample != nullptr && sample->is_bool() && sample->as_bool()) continue;
      out.streams.push_back(extract_sightings(database, zelvik_stream_id(secret, account.account)));
    }
  }
  std::stable_partition(out.streams.begin(), out.streams.end(),
                        [](const SightingStream& stream) { return stream.discovery; });
  return out;
}

}  // namespace quorvane::sightings
