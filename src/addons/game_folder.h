#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quorvane::addons {

// Whether `dir` looks like a game folder the add-on manager may install into: it holds a
// `WTF/Account` folder, or its last name is "_forever" followed by anything ending in "_" (a game
// folder the game has not yet run in, "_forever_" and its test and beta siblings). The name is
// taken as written ("/games/_forever_/" and "/games/_forever_/." both end in "_forever_"); a name
// that is not valid UTF-8 never qualifies. Reads only whether that one folder exists.
bool is_game_folder(const std::filesystem::path& dir);

// `is_game_folder`, and `dir` is there as a folder (a link to one is followed). Installs and
// updates ask this: the name alone must not make a game that was uninstalled, or a drive that was
// unplugged, a place to install into.
bool is_existing_game_folder(const std::filesystem::path& dir);

// Makes `Interface` and `Interface/AddOns` inside `game` where they are missing, and nothing else:
// the game folder itself must be there. Each level is made from the opened level above it, so a
// game folder that goes away meanwhile is never made again, with or without the folders above
// it. A link the player made at any of the three levels is followed. The error is the system's
// description.
std::expected<void, std::string> make_addons_folder(const std::filesystem::path& game);

}  // namespace quorvane::addons
