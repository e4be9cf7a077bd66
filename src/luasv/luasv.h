#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/file_buffer.h"
#include "base/value.h"

// Reader for the Lua "SavedVariables" files that the game's add-ons write: global assignments of
// literal values (nested tables, strings, numbers, booleans). It evaluates nothing; anything that
// is not such an assignment is a parse error.
namespace quorvane::luasv {

// The document: global name -> value, keys in ascending byte order (base::Map, sorted). Top-level
// nil stays as a null value.
//
// A large document's lists, maps and long strings lie in chunks of huge pages that the documents
// read one after another share (see base::ValueArena::SharedChunks): each goes back to the system
// once nothing in it lives, and the one being filled is kept for the next document until no
// document has been read for about a second. A value moved out of a document takes the chunks it
// lies in along and stays valid for as long as it lives: the add-on database kept by the
// game data cache is such a value. What is built from a document (summaries, snapshots, counts) is
// copied out and owes it nothing. A chunk stays whole while anything in it lives, so a reader that
// keeps many scattered parts long after the rest is gone (the collector's and search tables, whose
// records move on one by one into sighting streams) reads with `arena_from` out of reach, and a
// small part kept long after a large document is gone is best copied out.
using SavedVariablesDocument = base::Map;

// How a large text is shared among threads. Runs of neighbouring fields of one table, and of
// neighbouring globals, that span `chunk_min` bytes (at most `chunk_max`) are read on helper
// threads, each into its own part of the tree, while the calling thread reads what lies around them
// and builds the tables that hold them as they are done; a text shorter than `parallel_from` is
// read on the calling thread alone, as is one whose strings, comments or braces are unfinished. The
// answer, errors included, is the same whatever these are.
struct ReadOptions {
  // Below about 8 MB the helpers' arenas take 2 MB more at peak for a 4 MB file, and on a busy
  // machine, where the helpers find no free processor, the handing over costs more than it saves.
  std::size_t parallel_from = std::size_t{8} << 20;
  std::size_t chunk_min = std::size_t{32} << 10;
  std::size_t chunk_max = std::size_t{1} << 20;
  // 0: one for each processor this process may use, at most 8. The threads besides the calling one
  // are borrowed from those the process keeps for such work (base::BorrowedThreads).
  unsigned threads = 0;
  // From this size on, the document's lists, maps and strings come from chunks it owns
  // (base::ValueArena), one arena for each thread that reads, rather than from `malloc` one by one.
  std::size_t arena_from = std::size_t{64} << 10;
  // From this size on, parse_saved_variables_consuming gives the pages of the text it has read
  // away as it goes; a shorter text is kept whole until the end, since giving pages back costs
  // more than the little memory it saves.
  std::size_t release_from = std::size_t{2} << 20;
};

// Reads the whole content of a file. Strings in the result are valid UTF-8 (invalid bytes become
// U+FFFD); tables become lists when their keys are exactly 1..n and maps otherwise; nil fields
// are left out. On failure the answer is "SavedVariables parse error at line N: DETAIL" and
// nothing of the partly read document. Tables nested deeper than 200 levels are refused, so a
// hostile file cannot exhaust the stack. Pure and thread-safe.
std::expected<SavedVariablesDocument, std::string> parse_saved_variables(
    std::string_view bytes, const ReadOptions& options = {});

// How far the reader moves on between looks at what it can give back. A page it has passed waits
// for the next look, and until then the tree takes fresh memory where the page would have served:
// with a look every megabyte, a file of long texts, whose tree is about as large as its text,
// held a huge page more at its peak.
inline constexpr std::size_t RELEASE_STEP = std::size_t{64} << 10;

// The same, for a file's bytes that the caller hands over: pages already read are given back to
// the system as the reader moves on, a `release_step` at a time, or become room for the tree, so a
// large file and the tree it becomes are not both held in memory at full size. The answer is
// identical to parse_saved_variables's.
std::expected<SavedVariablesDocument, std::string> parse_saved_variables_consuming(
    base::FileBuffer bytes, std::size_t release_step = RELEASE_STEP,
    const ReadOptions& options = {});

}  // namespace quorvane::luasv
