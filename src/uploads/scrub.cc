/*
 * Removes private data from a database value in place before it is cut into parts. Top-level
 * whisper history and each character's whisper flag go by direct erase. BattleTags go by a
 * depth-first walk over every object and array.
 */
#include "uploads/scrub.h"

#include <vector>

namespace quorvane::uploads {

void strip_battle_tags(base::Value& value) {
  // An explicit stack: saved data can nest deeper than the call stack should go.
  std::vector<base::Value*> pending{&value};
  while (!pending.empty()) {
    base::Value* current = pending.back();
    pending.pop_back();
    if (current->is_list()) {
      for (base::Value& element : current->as_list()) pending.push_back(&element);
    } else if (current->is_map()) {
      if (base::Value* identity = current->get("identity"); identity && identity->is_map()) {
        // Erasing happens before the members are pushed, and the identity object itself is still
        // walked afterwards.
        identity->as_map().erase("battleTag");
      }
      for (auto& [key, member] : current->as_map()) pending.push_back(&member);
    }
  }
}

void scrub_database(base::Value& db) {
  if (db.is_map()) {
    // Only the top-level key is removed; a "whisperHistory" deeper down stays.
    db.as_map().erase("whisperHistory");
    if (base::Value* characters = db.get("characters"); characters && characters->is_map()) {
      for (auto& [name, character] : characters->as_map()) {
        // Entries that are not objects, such as a number, are left as they are.
        if (character.is_map()) character.as_map().erase("whisperHistoryEnabled");
      }
    }
  }
  strip_battle_tags(db);
}

}  // namespace quorvane::uploads
