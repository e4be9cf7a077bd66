#pragma once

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

}  // namespace quorvane::luasv
