#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// Kill counts that other add-ons keep of the creatures the player killed, as the collector hands
// them to its own add-on. Pure data: nothing here reads files.
namespace quorvane::sightings {

struct KillCount {
  std::uint32_t count = 0;  // 1 to 10,000,000
  std::optional<std::string> name;
  friend bool operator==(const KillCount&, const KillCount&) = default;
};

// The counts found in one file, or merged over all files of one game account. Two sources never
// add up: the same creature counted by two add-ons is one set of kills, so the larger count wins.
struct KillCounters {
  std::map<std::uint32_t, KillCount> ids;      // npc id (1 to 2147483647), in ascending order
  std::map<std::string, std::uint32_t> names;  // creature name, in ascending byte order

  bool empty() const { return ids.empty() && names.empty(); }

  // The larger count wins; a known name stays, a missing one is filled in.
  void add_id(std::uint32_t id, std::uint32_t count, std::optional<std::string> name = {});
  void add_name(std::string name, std::uint32_t count);

  friend bool operator==(const KillCounters&, const KillCounters&) = default;
};

void merge_kill_counters(KillCounters& target, const KillCounters& source);

// Game account folder name -> what that account's files hold; accounts without counts are absent.
using KillCountersByAccount = std::map<std::string, KillCounters>;

// Collector add-on install id -> the counts handed to that installation's feedback file.
using KillImports = std::map<std::string, KillCounters>;

}  // namespace quorvane::sightings
