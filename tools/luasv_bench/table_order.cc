#include "table_order.h"

#include <cstring>
#include <utility>

namespace quorvane::bench {
namespace {

// Integer keys up to 2^26 may live in the array part.
constexpr int MAX_BITS = 26;

int ceil_log2(std::uint64_t x) {
  int l = 0;
  while ((std::uint64_t{1} << l) < x) ++l;
  return l;
}

// Lua 5.1's string hash: at most 32 of the bytes, taken from the end.
std::uint32_t string_hash(const std::string& s) {
  auto h = static_cast<std::uint32_t>(s.size());
  const std::size_t step = (s.size() >> 5) + 1;
  for (std::size_t l = s.size(); l >= step; l -= step) {
    h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>(s[l - 1]);
  }
  return h;
}

// A Lua 5.1 table holding positions in the key list: its array part and its hash nodes, filled
// the way the interpreter fills them, collisions, moves and rehashes included.
class Table {
 public:
  explicit Table(std::span<const TableKey> keys) : keys_(keys) {}

  void insert(std::int32_t k) {
    if (in_array(k)) {
      array_[static_cast<std::size_t>(keys_[k].i - 1)] = k;
      return;
    }
    if (nodes_.empty()) {  // the shared empty node: no room at all
      rehash(k);
      insert(k);
      return;
    }
    std::size_t mp = main_position(k);
    if (nodes_[mp].key >= 0) {
      std::size_t free = nodes_.size();
      while (lastfree_ > 0) {
        if (nodes_[--lastfree_].key < 0) {
          free = lastfree_;
          break;
        }
      }
      if (free == nodes_.size()) {
        rehash(k);
        insert(k);
        return;
      }
      std::size_t other = main_position(nodes_[mp].key);
      if (other != mp) {
        // The occupant is out of its own place: it moves to the free node.
        while (static_cast<std::size_t>(nodes_[other].next) != mp) {
          other = static_cast<std::size_t>(nodes_[other].next);
        }
        nodes_[other].next = static_cast<std::int32_t>(free);
        nodes_[free] = nodes_[mp];
        nodes_[mp] = Node{};
      } else {
        nodes_[free].next = nodes_[mp].next;
        nodes_[mp].next = static_cast<std::int32_t>(free);
        mp = free;
      }
    }
    nodes_[mp].key = k;
  }

  std::vector<std::uint32_t> order() const {
    std::vector<std::uint32_t> out;
    out.reserve(keys_.size());
    for (const auto k : array_) {
      if (k >= 0) out.push_back(static_cast<std::uint32_t>(k));
    }
    for (const auto& node : nodes_) {
      if (node.key >= 0) out.push_back(static_cast<std::uint32_t>(node.key));
    }
    return out;
  }

 private:
  struct Node {
    std::int32_t key = -1;
    std::int32_t next = -1;
  };

  bool in_array(std::int32_t k) const {
    const auto& key = keys_[k];
    return key.is_int && key.i >= 1 && static_cast<std::uint64_t>(key.i) <= array_.size();
  }

  std::size_t main_position(std::int32_t k) const {
    const auto& key = keys_[k];
    if (key.is_int) {
      // Numbers hash the two halves of their double, modulo an odd number.
      const auto d = static_cast<double>(key.i);
      if (d == 0) return 0;
      std::uint32_t halves[2];
      std::memcpy(halves, &d, sizeof halves);
      const std::uint32_t sum = halves[0] + halves[1];
      return sum % ((nodes_.size() - 1) | 1);
    }
    return string_hash(key.s) & (nodes_.size() - 1);
  }

  // Counts an array-part candidate into `nums` (keys in (2^(b-1), 2^b] under b).
  bool count_int(std::int32_t k, int* nums) const {
    const auto& key = keys_[k];
    if (!key.is_int || key.i < 1 || key.i > (std::int64_t{1} << MAX_BITS)) return false;
    ++nums[ceil_log2(static_cast<std::uint64_t>(key.i))];
    return true;
  }

  // The largest power of two n with more than n/2 of the slots 1..n in use.
  static std::size_t array_size_for(const int* nums, std::size_t candidates) {
    std::size_t a = 0;
    std::size_t n = 0;
    std::size_t two_to_i = 1;
    for (int i = 0; i <= MAX_BITS && two_to_i / 2 < candidates; ++i, two_to_i *= 2) {
      if (nums[i] > 0) {
        a += static_cast<std::size_t>(nums[i]);
        if (a > two_to_i / 2) n = two_to_i;
      }
      if (a == candidates) break;
    }
    return n;
  }

  void rehash(std::int32_t extra) {
    int nums[MAX_BITS + 1] = {};
    std::size_t candidates = 0;
    std::size_t total = 1;
    for (const auto k : array_) {
      if (k < 0) continue;
      ++total;
      candidates += count_int(k, nums) ? 1 : 0;
    }
    for (const auto& node : nodes_) {
      if (node.key < 0) continue;
      ++total;
      candidates += count_int(node.key, nums) ? 1 : 0;
    }
    candidates += count_int(extra, nums) ? 1 : 0;
    const std::size_t array_size = array_size_for(nums, candidates);
    std::size_t in_array = 0;
    for (int i = 0; i <= MAX_BITS && (std::size_t{1} << i) <= array_size; ++i) {
      in_array += static_cast<std::size_t>(nums[i]);
    }
    resize(array_size, total - in_array);
  }

  void resize(std::size_t array_size, std::size_t hash_size) {
    std::vector<Node> old = std::move(nodes_);
    std::vector<std::int32_t> vanishing;
    if (array_size > array_.size()) array_.resize(array_size, -1);
    nodes_.assign(hash_size == 0 ? 0 : std::size_t{1} << ceil_log2(hash_size), Node{});
    lastfree_ = nodes_.size();
    if (array_size < array_.size()) {
      vanishing.assign(array_.begin() + static_cast<std::ptrdiff_t>(array_size), array_.end());
      array_.resize(array_size);
      for (const auto k : vanishing) {
        if (k >= 0) insert(k);
      }
    }
    // The old nodes go in again from the last one down, as the interpreter does.
    for (auto it = old.rbegin(); it != old.rend(); ++it) {
      if (it->key >= 0) insert(it->key);
    }
  }

  std::span<const TableKey> keys_;
  std::vector<std::int32_t> array_;
  std::vector<Node> nodes_;
  std::size_t lastfree_ = 0;
};

}  // namespace

std::vector<std::uint32_t> lua51_pairs_order(std::span<const TableKey> keys) {
  Table table(keys);
  for (std::size_t k = 0; k < keys.size(); ++k) table.insert(static_cast<std::int32_t>(k));
  return table.order();
}

}  // namespace quorvane::bench
