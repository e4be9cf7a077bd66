#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "app/app.h"
#include "wow/fingerprint.h"

namespace quorvane::app {

inline constexpr std::chrono::milliseconds WATCH_PERIOD{3000};

// One pass of the game-folder watcher: reads the settings' game folder, fingerprints it and, from
// the second pass on, emits "wow-data-changed" / "addons-changed" and sets and wakes what `Kick`
// holds for the background tasks. `memory` carries the previous pass; the clock is the runtime's.
void watch_game_folder_pass(App& app, std::optional<wow::WatchMemory>& memory);

// The watcher thread's body: a pass, then `sleep(WATCH_PERIOD)`, for as long as `sleep` answers
// true (the program's sleep always does).
void watch_game_folder(App& app, const std::function<bool(std::chrono::milliseconds)>& sleep);

}  // namespace quorvane::app
