/*
 * Reads a character's quest log into titled quests with their objectives and a completion flag,
 * and turns each quest into a reply object. An objective is either a map, judged by have, need and
 * a done flag, or text, judged by the last "have/need" pair that the shared compiled pattern finds
 * in it.
 */
#include "sheet/quest_entry.h"

#include <charconv>
#include <memory>
#include <utility>

#include "base/text.h"
#include "sheet/read_rules.h"
#include "sheet/unicode_pattern.h"

namespace quorvane::sheet {
namespace {

using base::Value;

// "have / need", with Unicode digits and white space as the game's translations write them.
// Compiled once, on first use; a compiled pattern is read-only and safe to share between threads
// (each match brings its own match data).
const pcre2_code* objective_pattern() {
  static const Code code = compile_unicode_pattern(R"((\d+)\s*/\s*(\d+))");
  return code.get();
}

std::int64_t read_group(std::string_view text, const PCRE2_SIZE* ovector, int group,
                        std::int64_t fallback) {
  // The output vector holds a start and an end offset for each group; group n sits at 2n and 2n +
  // 1.
  const PCRE2_SIZE begin = ovector[2 * group];
  const PCRE2_SIZE end = ovector[2 * group + 1];
  std::int64_t value = 0;
  const char* first = text.data() + begin;
  const char* last = text.data() + end;
  // Digits of other scripts match \d but are not read; they count as the fallback.
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // A number too big for int64, such as 99999999999999999999, also gives the fallback.
  if (ec != std::errc{} || ptr != last) return fallback;
  return value;
}

std::optional<QuestObjective> read_objective(const Value& value) {
  if (value.is_map()) {
    auto text = read_trimmed_text(value.get("text"));
    if (!text) return std::nullopt;
    const auto have = read_whole_number(value.get("have"));
    const auto need = read_whole_number(value.get("need"));
    // A map objective is done when need is positive and have reaches it, so have 0 with need 0 is
    // not done; a true done flag overrides this.
    bool done = have && need && *need > 0 && *have >= *need;
    if (read_flag(value.get("done")).value_or(false)) done = true;
    return QuestObjective{std::move(*text), done};
  }
  if (value.is_string()) {
    std::string text = base::trim_unicode_whitespace(value.as_string());
    if (text.empty()) return std::nullopt;
    const bool done = objective_text_done(text);
    return QuestObjective{std::move(text), done};
  }
  return std::nullopt;
}

}  // namespace

bool objective_text_done(std::string_view text) {
  const pcre2_code* pattern = objective_pattern();
  if (pattern == nullptr) return false;
  const MatchData data(pcre2_match_data_create_from_pattern(pattern, nullptr));
  if (!data) return false;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  std::optional<std::pair<std::int64_t, std::int64_t>> last;
  PCRE2_SIZE start = 0;
  while (start <= text.size()) {
    const int rc = pcre2_match(pattern, subject, text.size(), start, 0, data.get(), nullptr);
    if (rc < 0) break;
    // An unreadable have counts as 0 and an unreadable need as 1. So 99999999999999999999/5 reads
    // as 0/5 and is not done, while 7/99999999999999999999 reads as 7/1 and is done.
    last = {read_group(text, ovector, 1, 0), read_group(text, ovector, 2, 1)};
    // A match always holds two digits and a slash, so it is never empty and the search moves on.
    start = ovector[1];
  }
  // Only the last pair counts, so "8/8 (0/1)" is not done. Unlike a map objective, text "0/0" is
  // done, because need is not required to be positive here.
  return last && last->first >= last->second;
}

std::vector<QuestEntry> read_quests(const Value* quest_log) {
  std::vector<QuestEntry> quests;
  for (const Value* quest : read_list(quest_log)) {
    std::vector<QuestObjective> objectives;
    for (const Value* objective : read_list(member(quest, "objectives"))) {
      if (auto read = read_objective(*objective)) objectives.push_back(std::move(*read));
    }
    auto title = read_trimmed_text(member(quest, "title"));
    if (!title) continue;
    QuestEntry entry;
    entry.title = std::move(*title);
    entry.level = read_whole_number(member(quest, "level"));
    entry.zone = read_trimmed_text(member(quest, "zone"));
    // A true complete flag wins. Otherwise the quest is complete when it has at least one
    // objective and all of them are done, so an empty list is not complete and complete = 0 falls
    // through to the objectives.
    if (read_flag(member(quest, "complete")).value_or(false)) {
      entry.complete = true;
    } else {
      entry.complete = !objectives.empty();
      for (const QuestObjective& o : objectives) entry.complete = entry.complete && o.done;
    }
    entry.objectives = std::move(objectives);
    quests.push_back(std::move(entry));
  }
  return quests;
}

Value quest_entry_to_value(const QuestEntry& entry) {
  base::List objectives;
  objectives.reserve(entry.objectives.size());
  for (const QuestObjective& o : entry.objectives) {
    base::Map m;
    m.append("text", o.text);
    m.append("done", o.done);
    objectives.emplace_back(std::move(m));
  }
  base::Map m;
  m.append("title", entry.title);
  // A missing level or zone becomes JSON null rather than being left out.
  m.append("level", entry.level ? Value(*entry.level) : Value());
  m.append("zone", entry.zone ? Value(*entry.zone) : Value());
  m.append("complete", entry.complete);
  m.append("objectives", std::move(objectives));
  return Value(std::move(m));
}

}  // namespace quorvane::sheet
