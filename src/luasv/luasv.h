#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/value.h"

// Reader for the Lua "SavedVariables" files that the game's add-ons write: global assignments of
// literal values (nested tables, strings, numbers, booleans). It evaluates nothing; anything that
// is not such an assignment is a parse error.
namespace quorvane::luasv {

// The document: global name -> value, keys in ascending byte order (base::Map, sorted). Top-level
// nil stays as a null value.
using SavedVariablesDocument = base::Map;

// Reads the whole content of a file. Strings in the result are valid UTF-8 (invalid bytes become
// U+FFFD); tables become lists when their keys are exactly 1..n and maps otherwise; nil fields
// are left out. On failure the answer is "SavedVariables parse error at line N: DETAIL" and
// nothing of the partly read document. Tables nested deeper than 200 levels are refused, so a
// hostile file cannot exhaust the stack. Pure and thread-safe.
std::expected<SavedVariablesDocument, std::string> parse_saved_variables(std::string_view bytes);

// The same, for a file's bytes that the caller hands over: pages already read are given back to
// the system as the reader moves on, so a large file and the tree it becomes are not both held
// in memory at full size, a `release_step` at a time. The answer is identical to
// parse_saved_variables's.
std::expected<SavedVariablesDocument, std::string> parse_saved_variables_consuming(
    std::string bytes, std::size_t release_step = 8 << 20);

}  // namespace quorvane::luasv
