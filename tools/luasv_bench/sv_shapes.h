#pragma once

// The kinds of SavedVariables folders the reader meets, generated: what players' add-ons keep,
// written as the game writes it (see sv_writer.h).
//   addons     many add-ons' files of 1 KB to 4 MB (settings profiles, bag and bank contents,
//              completion caches, display configurations, loot and chat logs, number series)
//   strings    string-heavy add-ons: profile exports, serialized data, chat logs, notes,
//              translated texts, with `\ddd` escapes of colour codes and non-ASCII bytes
//   combatlog  long lists of small records of numbers and short strings, fight by fight
//   prices     auction prices keyed by item id and item string, short strings and numbers
//   sparse     spell ids to names: tables of sparse integer keys, in the order the game writes
//   large4     one add-on's file of the addons mix, as large as asked (4 MB is the common top)
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::bench {

enum class Shape { Addons, Strings, Combatlog, Prices, Sparse, Large4 };

std::optional<Shape> shape_named(std::string_view name);

// Generates about `total` bytes of the shape and hands each file to `emit` (its name, ending in
// ".lua", and text). Split, the shape comes as many files of the sizes its real files have; whole,
// as one file holding all of their globals (for sparse, one table of all the keys; for large4,
// one add-on's globals). Answers false when `emit` does. The same arguments give the same files.
bool generate_shape(
    Shape shape, std::size_t total, std::uint64_t seed, bool split,
    const std::function<bool(const std::string& name, const std::string& text)>& emit);

}  // namespace quorvane::bench
