// libFuzzer entry for the SavedVariables reader: any bytes must give a document or an error,
// never a crash, and every string of a document (keys included) must be valid UTF-8. Reading
// with runs of fields handed to other threads, and so while giving the text's pages back, must
// give exactly the same answer as one thread.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/file_buffer.h"
#include "base/utf8.h"
#include "luasv/luasv.h"

namespace {

using quorvane::base::Value;

void require_utf8(std::string_view s) {
  if (!quorvane::base::is_valid_utf8(s)) std::abort();
}

void check_tree(const quorvane::luasv::SavedVariablesDocument& doc) {
  std::vector<const Value*> pending;
  for (const auto& [key, value] : doc) {
    require_utf8(key);
    pending.push_back(&value);
  }
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      require_utf8(v->as_string());
    } else if (v->is_list()) {
      for (const auto& item : v->as_list()) pending.push_back(&item);
    } else if (v->is_map()) {
      for (const auto& [key, item] : v->as_map()) {
        require_utf8(key);
        pending.push_back(&item);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = quorvane::luasv::parse_saved_variables(bytes, {.threads = 1});
  if (doc) {
    check_tree(*doc);
  } else {
    require_utf8(doc.error());
  }
  // Every field and every global its own job, and runs of a few neighbouring fields or globals
  // read as one job into chunks of the document's own: both must give the one-thread answer,
  // errors included.
  for (const quorvane::luasv::ReadOptions& options :
       {quorvane::luasv::ReadOptions{
            .parallel_from = 0, .chunk_min = 1, .chunk_max = 64, .threads = 3},
        quorvane::luasv::ReadOptions{
            .parallel_from = 0, .chunk_min = 12, .chunk_max = 48, .threads = 3, .arena_from = 0}}) {
    auto parallel = quorvane::luasv::parse_saved_variables(bytes, options);
    if (parallel.has_value() != doc.has_value()) std::abort();
    if (doc ? !(*parallel == *doc) : parallel.error() != doc.error()) std::abort();
  }
  // Runs of fields and globals while the text's pages are given back as the threads finish with
  // them.
  auto consumed = quorvane::luasv::parse_saved_variables_consuming(
      quorvane::base::FileBuffer::copy_of(bytes), 1,
      {.parallel_from = 0, .chunk_min = 12, .chunk_max = 48, .threads = 3, .release_from = 0});
  if (consumed.has_value() != doc.has_value()) std::abort();
  if (doc ? !(*consumed == *doc) : consumed.error() != doc.error()) std::abort();
  return 0;
}
