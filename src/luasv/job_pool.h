#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/helper_threads.h"
#include "base/value.h"
#include "luasv/field.h"
#include "luasv/plain_allocator.h"
#include "luasv/table_finder.h"

// The work the reader hands to other threads, and the helper threads that take it. Each job handed
// out is run exactly once, oldest first, by a helper or by the reading thread when it waits for
// one: every job is done even when no helper comes. A job stays where it is until the pool goes,
// and the pool goes only once every job is done and the helpers have left. Internal to the reader.
namespace quorvane::luasv::detail {

struct Job {
  enum class Kind : std::uint8_t {
    // A run of neighbouring fields of one table (Span). `fields` and `keys` are what was read:
    // the fields, unkeyed ones numbered from 1 within the run, and the text keys of those that
    // have one, in the same order.
    Fields,
    // A run of neighbouring globals (Span): `fields` hold their values, `keys` their names.
    Globals,
    // A table whose fields the reading thread has read while some of their values, or runs among
    // them, were still being read elsewhere: `fields` and `keys` are its fields and text keys,
    // handed over as they lay on the reader's stack, and `result` the table once built from them.
    Table,
  };

  Kind kind = Kind::Fields;
  Span span{};
  int depth = 0;
  // For a run of fields: the place its first unkeyed field takes, were the unkeyed fields of the
  // runs before it in its table not counted.
  std::int64_t first_position = 1;
  base::Value result;
  std::vector<Field, PlainAllocator<Field>> fields;
  std::vector<base::String, PlainAllocator<base::String>> keys;
  std::int64_t positions = 0;  // unkeyed fields of a run, nil ones included
  bool ok = false;
  std::size_t error_at = 0;
  std::string error_detail;
  bool done = false;
};

// Jobs in the order they were handed out, and the helpers that take them. submit(), settle() and
// wait() with `help` from the thread that owns the pool; wait() without it from the runner, which
// is called on several threads at once, one job each.
class JobPool {
 public:
  using Runner = std::function<void(Job&)>;

  // Borrows up to `helpers` threads. The first to come runs `first` before it takes jobs; with no
  // helper it never runs. Whatever `first` does must end by the time the pool goes, which waits
  // for it.
  JobPool(unsigned helpers, std::function<void()> first, Runner run);
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;
  ~JobPool();

  std::int32_t submit(Job job);

  // Waits until job `index` is done. With `help`, the waiting thread runs the oldest jobs nobody
  // has taken meanwhile; without it, it only waits, which is how a job waits for older ones: they
  // were all taken before it, so they are being run.
  Job& wait(std::int32_t index, bool help);

  // Runs the oldest job nobody has taken when more than `backlog` wait, so that the jobs are done
  // about in the order of the text rather than the reading thread racing ahead of them. Cheap to
  // ask often; false when it ran none.
  bool help_if_behind(std::size_t backlog);

  // Waits for every job handed out; afterwards the jobs may be read without the lock.
  const std::deque<Job>& settle();

 private:
  // Runs the oldest job nobody has taken; false when there is none.
  bool run_next(std::unique_lock<std::mutex>& lock);

  void work();

  std::function<void()> first_;
  Runner run_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;  // a deque: handing out more never moves the ones being read
  std::size_t next_ = 0;
  std::atomic<std::size_t> waiting_{0};  // jobs nobody has taken
  bool first_started_ = false;
  bool stopping_ = false;
  // Last: the helpers leave before anything they use goes.
  std::optional<base::BorrowedThreads> helpers_;
};

}  // namespace quorvane::luasv::detail
