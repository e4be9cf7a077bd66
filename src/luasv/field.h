#pragma once

#include <cstdint>
#include <string>

#include "base/value.h"

// One field of a table as the reader collects it before the table is built: the fields of every
// open table wait in one list, and a run of fields read on a worker thread comes back as such a
// list. Internal to the reader.
namespace quorvane::luasv::detail {

struct Field {
  std::string key;  // when the key is not an integer
  std::int64_t index = 0;
  bool int_key = false;
  // Its index is its place among the table's unkeyed fields (nil ones included), so it moves up
  // by the unkeyed fields that a run read on another thread holds before it.
  bool positional = false;
  std::int32_t job = -1;  // the value, and the fields after it in its run, are read elsewhere
  base::Value value;
};

}  // namespace quorvane::luasv::detail
