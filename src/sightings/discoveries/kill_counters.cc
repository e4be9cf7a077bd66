/*
 * Implements the larger-count-wins merge of kill counts. add_id and add_name keep the larger count
 * per key, and merge_kill_counters feeds every entry of a source through them. The merged counts
 * therefore do not depend on order, while a name already held stays.
 */
#include "sightings/discoveries/kill_counters.h"

#include <algorithm>
#include <utility>

namespace quorvane::sightings {

void KillCounters::add_id(std::uint32_t id, std::uint32_t count, std::optional<std::string> name) {
  const auto it = ids.find(id);
  if (it == ids.end()) {
    // The find's result is end() or an iterator past the spot, so it serves only as an insertion
    // hint.
    ids.emplace_hint(it, id, KillCount{count, std::move(name)});
    return;
  }
  KillCount& have = it->second;
  have.count = std::max(have.count, count);
  // A different name arriving later is ignored; only a missing one is filled in.
  if (!have.name && name) have.name = std::move(name);
}

void KillCounters::add_name(std::string name, std::uint32_t count) {
  auto [it, inserted] = names.try_emplace(std::move(name), count);
  if (!inserted) it->second = std::max(it->second, count);
}

void merge_kill_counters(KillCounters& target, const KillCounters& source) {
  for (const auto& [id, entry] : source.ids) target.add_id(id, entry.count, entry.name);
  for (const auto& [name, count] : source.names) target.add_name(name, count);
}

}  // namespace quorvane::sightings
