#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvane::base {

// One mutex per key while anyone holds or waits for it; an entry goes away with its last user, so
// the table stays as small as the work in flight. Used to make work on one file or folder take
// turns without a lock per possible name.
class KeyedMutexes {
  struct Entry {
    std::mutex mutex;
    std::size_t users = 0;
  };

 public:
  class Guard {
   public:
    Guard(KeyedMutexes& table, std::string key) : table_(table), key_(std::move(key)) {
      entry_ = &table_.acquire(key_);
      entry_->mutex.lock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      entry_->mutex.unlock();
      table_.release(key_);
    }

   private:
    KeyedMutexes& table_;
    std::string key_;
    Entry* entry_;
  };

 private:
  Entry& acquire(const std::string& key) {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[key];  // node-based map: the reference stays valid while in use
    ++entry.users;
    return entry;
  }

  void release(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && --it->second.users == 0) entries_.erase(it);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace quorvane::base
