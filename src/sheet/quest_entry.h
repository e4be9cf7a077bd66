#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

namespace quorvane::sheet {

struct QuestObjective {
  std::string text;
  bool done = false;
  bool operator==(const QuestObjective&) const = default;
};

struct QuestEntry {
  std::string title;
  std::optional<std::int64_t> level;
  std::optional<std::string> zone;
  bool complete = false;
  std::vector<QuestObjective> objectives;
  bool operator==(const QuestEntry&) const = default;
};

// The quests of a character's `questLog`; elements without a usable title are dropped.
std::vector<QuestEntry> read_quests(const base::Value* quest_log);

// Whether an objective written as text ("Boars slain: 3/8") is done: the last "have/need" pair
// in it decides. Text without such a pair is not done.
bool objective_text_done(std::string_view text);

// {"title","level","zone","complete","objectives":[{"text","done"}]}
base::Value quest_entry_to_value(const QuestEntry& entry);

}  // namespace quorvane::sheet
