#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

// What the gathering steps hand to delivery. Records are `base::Value` objects whose members are
// in key byte order, so they serialise in key order; a member that would be null is left out.
namespace quorvane::sightings {

// One sighting: "k" (the kind), the kind's key and counter fields, descriptive members such as
// "x"/"y" (floats, fractions of the map) and an optional "seen_by" character key.
using SightingRecord = base::Value;
// One character of a source: "key", "name", and the optional "surname", "guild", "level",
// "class", "race", "faction", "ruleset".
using CharacterRecord = base::Value;
// The game client that wrote a source: the optional "build", "version", "locale", "region",
// "ruleset".
using ClientFacts = base::Value;

inline constexpr std::string_view SOURCE_QUORVANE = "quorvane";
inline constexpr std::string_view SOURCE_ZELVIK = "zelvik";

// The characters of a source. The streams of one source share one list: a table with many older
// streams and many characters must not cost their product.
class CharacterList {
 public:
  CharacterList() = default;
  CharacterList(std::vector<CharacterRecord> records)  // NOLINT: a list is its records
      : records_(std::make_shared<const std::vector<CharacterRecord>>(std::move(records))) {}
  CharacterList(std::initializer_list<CharacterRecord> records)
      : CharacterList(std::vector<CharacterRecord>(records)) {}

  const std::vector<CharacterRecord>& records() const {
    static const std::vector<CharacterRecord> NONE;
    return records_ ? *records_ : NONE;
  }
  std::size_t size() const { return records().size(); }
  bool empty() const { return records().empty(); }
  const CharacterRecord& operator[](std::size_t i) const { return records()[i]; }
  auto begin() const { return records().begin(); }
  auto end() const { return records().end(); }

  friend bool operator==(const CharacterList& a, const CharacterList& b) {
    // The streams of one source share their list: no need to look inside.
    return a.records_ == b.records_ || a.records() == b.records();
  }

 private:
  std::shared_ptr<const std::vector<CharacterRecord>> records_;
};

// The records of one source with its characters and client facts.
struct SightingStream {
  std::optional<std::uint64_t> seq;  // the source table's "seq"; none for the character add-on
  std::string id;  // the install id, or the per-account id of the character add-on
  std::vector<SightingRecord> facts;  // in gathered order
  CharacterList characters;
  ClientFacts client = base::Value(base::Map{});
  std::string source;      // SOURCE_QUORVANE or SOURCE_ZELVIK
  bool discovery = false;  // trophy streams and the discovery part split off a stream
  friend bool operator==(const SightingStream&, const SightingStream&) = default;
};

}  // namespace quorvane::sightings
