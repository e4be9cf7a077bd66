#pragma once

#include "base/value.h"

// What never leaves the machine in an archive upload: whispers and BattleTags.
namespace quorvane::uploads {

// Removes "battleTag" from every "identity" object, at any depth of objects and arrays.
void strip_battle_tags(base::Value& value);

// The add-on database as it may be sent: without "whisperHistory", without every character's
// "whisperHistoryEnabled", and with the BattleTags stripped.
void scrub_database(base::Value& db);

}  // namespace quorvane::uploads
