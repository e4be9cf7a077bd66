#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/value.h"
#include "luasv/plain_allocator.h"

// The order of a map's members. The reader collects a map's members in the order they were read
// (for most maps, no order at all) and puts them in ascending byte order of their keys once the
// map is complete; of members with equal keys the one read last is kept. Most keys differ within
// their first eight bytes, which are compared as one number; only the members that share them are
// compared by the rest of their keys. Members move once each, and the working lists, kept from one
// map to the next, are given back after a very large one. Internal to the reader.
namespace quorvane::luasv::detail {

template <class T>
using PlainVector = std::vector<T, PlainAllocator<T>>;

// What ordering works in, kept from one table to the next so that each does not grow its own:
// the first eight bytes of a map's keys, its members in key order, and which member of a map (or
// field of a list) each place takes.
struct OrderRoom {
  PlainVector<std::uint64_t> prefixes;
  PlainVector<std::uint32_t> order;
  PlainVector<std::uint32_t> from;
};

// The first eight bytes of `key`, big end first, padded with zeros: two keys whose prefixes differ
// order as their prefixes do (a key shorter than eight bytes pads with bytes below any it could
// hold there only when all bytes before are equal, and then it is the smaller one). Eight bytes
// can always be loaded: a string of up to fifteen bytes lies in its sixteen with the unused ones
// zero, and a longer one has at least sixteen.
inline std::uint64_t prefix_of(const base::String& key) {
  std::uint64_t prefix;
  std::memcpy(&prefix, key.data(), 8);
  if constexpr (std::endian::native == std::endian::little) prefix = std::byteswap(prefix);
  return prefix;
}

// Puts the members of `entries`, read in that order, in ascending byte order of their keys, in
// place, and leaves out all but the last of those with equal keys. A map whose keys already
// ascend strictly is left as it is without touching `room`. The caller marks the result sorted.
void order_members(base::Map& entries, OrderRoom& room);

// Puts `items` in a new order in place, each moved once: items[i] takes what was at from[i].
// `from` is used up.
template <class T>
void permute(T* items, PlainVector<std::uint32_t>& from) {
  for (std::uint32_t i = 0; i < from.size(); ++i) {
    if (from[i] == i) continue;
    T held = std::move(items[i]);
    std::uint32_t j = i;
    for (;;) {
      const std::uint32_t k = from[j];
      from[j] = j;
      if (k == i) {
        items[j] = std::move(held);
        break;
      }
      items[j] = std::move(items[k]);
      j = k;
    }
  }
}

// Scratch lists that grew for one very large table are given back rather than kept for the rest
// of the read.
template <class T>
void drop_if_large(PlainVector<T>& scratch) {
  if (scratch.capacity() * sizeof(T) >= PlainAllocator<T>::MAPPED_FROM)
    PlainVector<T>().swap(scratch);
}

}  // namespace quorvane::luasv::detail
