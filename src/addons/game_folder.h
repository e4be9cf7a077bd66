#pragma once

#include <filesystem>

namespace quorvane::addons {

// Whether `dir` looks like a game folder the add-on manager may install into: it holds a
// `WTF/Account` folder, or its last name is "_forever" followed by anything ending in "_" (a game
// folder the game has not yet run in, "_forever_" and its test and beta siblings). The name is
// taken as written ("/games/_forever_/" and "/games/_forever_/." both end in "_forever_"); a name
// that is not valid UTF-8 never qualifies. Reads only whether that one folder exists.
bool is_game_folder(const std::filesystem::path& dir);

}  // namespace quorvane::addons
