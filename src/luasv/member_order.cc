#include "luasv/member_order.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace quorvane::luasv::detail {

namespace {

// Puts the numbers 0..n-1 in `order` by prefix[i], and those with equal prefixes by number:
// least significant byte first, each pass stable, skipping the bytes all prefixes share (keys
// that are numbers written out leave their last bytes zero). Its passes cost the same whatever
// the order the members came in, where a comparison sort of a map of a million keys read in the
// game's order spent a quarter of the read on guesses of which way a comparison goes.
// `scratch` is used up.
void order_by_prefix(const std::uint64_t* prefix, std::size_t n, PlainVector<std::uint32_t>& order,
                     PlainVector<std::uint32_t>& scratch) {
  constexpr std::size_t BYTES = sizeof(std::uint64_t);
  order.resize(n);
  std::uint32_t* in = order.data();
  for (std::uint32_t i = 0; i < n; ++i) in[i] = i;
  if (n < 2) return;
  // Too few members to repay clearing the counts.
  constexpr std::size_t COUNTED_FROM = 256;
  if (n < COUNTED_FROM) {
    std::sort(in, in + n, [prefix](std::uint32_t a, std::uint32_t b) {
      return prefix[a] != prefix[b] ? prefix[a] < prefix[b] : a < b;
    });
    return;
  }
  std::array<std::array<std::uint32_t, 256>, BYTES> count{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t p = prefix[i];
    for (std::size_t b = 0; b < BYTES; ++b) ++count[b][(p >> (8 * b)) & 0xff];
  }
  scratch.resize(n);
  std::uint32_t* out = scratch.data();
  for (std::size_t b = 0; b < BYTES; ++b) {
    std::array<std::uint32_t, 256>& at = count[b];
    const unsigned shift = static_cast<unsigned>(8 * b);
    if (at[(prefix[0] >> shift) & 0xff] == n) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& c : at) sum += std::exchange(c, sum);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t member = in[i];
      out[at[(prefix[member] >> shift) & 0xff]++] = member;
    }
    std::swap(in, out);
  }
  if (in != order.data()) order.swap(scratch);
}

}  // namespace

void order_members(base::Map& entries, OrderRoom& room) {
  const std::size_t n = entries.size();
  if (n < 2) return;
  base::Map::Entry* const members = entries.begin();
  // Keys compare by their bytes; most differ within their first eight.
  auto compare = [members](std::uint32_t a, std::uint64_t prefix_a, std::uint32_t b,
                           std::uint64_t prefix_b) {
    if (prefix_a != prefix_b) return prefix_a < prefix_b ? -1 : 1;
    return members[a].first.view().compare(members[b].first.view());
  };
  bool ascending = true;
  {
    std::uint64_t last = prefix_of(members[0].first);
    for (std::uint32_t i = 1; i < n; ++i) {
      const std::uint64_t prefix = prefix_of(members[i].first);
      if (compare(i - 1, last, i, prefix) >= 0) {
        ascending = false;
        break;
      }
      last = prefix;
    }
  }
  if (ascending) return;
  PlainVector<std::uint64_t>& prefixes = room.prefixes;
  PlainVector<std::uint32_t>& from = room.from;
  prefixes.clear();
  prefixes.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) prefixes.push_back(prefix_of(members[i].first));
  // Among equal keys the member read last comes last, and it is the one kept. Most keys differ
  // within their first eight bytes, so the members are put in order by those, and only the ones
  // that share them are then put in order by the rest of their keys.
  order_by_prefix(prefixes.data(), n, room.order, from);
  const std::uint64_t* const prefix = prefixes.data();
  std::uint32_t* const order = room.order.data();
  for (std::size_t i = 0; i + 1 < n;) {
    std::size_t j = i + 1;
    while (j < n && prefix[order[j]] == prefix[order[i]]) ++j;
    if (j - i > 1) {
      std::sort(order + i, order + j, [members](std::uint32_t a, std::uint32_t b) {
        const int c = members[a].first.view().compare(members[b].first.view());
        return c < 0 || (c == 0 && a < b);
      });
    }
    i = j;
  }
  from.clear();
  from.reserve(n);
  // The members left out are gathered at the front of `order`, behind the place being read.
  std::size_t left_out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && compare(order[i], prefix[order[i]], order[i + 1], prefix[order[i + 1]]) == 0) {
      order[left_out++] = order[i];
    } else {
      from.push_back(order[i]);
    }
  }
  const std::size_t kept = n - left_out;
  // The members left out go after the kept ones, to be cut off.
  from.insert(from.end(), order, order + left_out);
  drop_if_large(prefixes);
  drop_if_large(room.order);
  permute(members, from);
  drop_if_large(from);
  if (kept < n) {
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    entries.shrink_to_fit();
  }
}

}  // namespace quorvane::luasv::detail
