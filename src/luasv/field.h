#pragma once

#include <cstdint>

#include "base/value.h"

// One field of a table as the reader collects it before the table is built: the fields of every
// open table wait on one stack, and a run of fields read on a worker thread comes back as a list
// of them. Internal to the reader.
namespace quorvane::luasv::detail {

enum class KeyForm : std::uint8_t {
  // Unkeyed: its key is its place among the table's unkeyed fields (nil ones included), so it
  // moves up by the unkeyed fields that a run read on another thread holds before it.
  Positional,
  Integer,
  // The key is text, which waits on a stack of its own beside the fields: the text keys of a
  // table's fields lie there in the order of the fields, so that a field of a list carries none.
  Text,
};

struct Field {
  base::Value value;
  std::int64_t key = 0;   // the integer key of a positional or integer field
  std::int32_t job = -1;  // the value, or the run of fields this one stands for, is read elsewhere
  KeyForm form = KeyForm::Positional;
};

}  // namespace quorvane::luasv::detail
