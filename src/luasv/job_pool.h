#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/value.h"
#include "luasv/field.h"
#include "luasv/plain_allocator.h"
#include "luasv/table_finder.h"

// The worker threads the reader hands tables to. Each job handed out is run exactly once, oldest
// first, by a worker or by a thread that waits: a thread waiting for a job that is not done runs
// the oldest one nobody has taken yet, so waiting never idles a thread that could work, and every
// job is done even when no worker thread could be started. A job stays where it is until the pool
// goes, and the pool goes only once every job and the workers have ended. Internal to the reader.
namespace quorvane::luasv::detail {

// A run of neighbouring fields of one table, read on whichever thread takes it first: from the
// table that is the value of the field where it starts to the table that ends it, with the
// fields that lie between them.
struct Job {
  Span span;
  int depth = 0;
  base::Value result;  // the first table
  // The fields after it, unkeyed ones numbered from 1 within the run, and the text keys of those
  // that have one, in the same order.
  std::vector<Field, PlainAllocator<Field>> fields;
  std::vector<base::String, PlainAllocator<base::String>> keys;
  std::int64_t positions = 0;  // unkeyed fields among them, nil ones included
  bool ok = false;
  std::size_t error_at = 0;
  std::string error_detail;
  bool taken = false;
  bool done = false;
};

// Jobs in the order they were handed out, and the workers that take them. submit(), wait(),
// first_open_job() and settle() from the thread that owns the pool; the runner is called on
// several threads at once, one job each.
class JobPool {
 public:
  using Runner = std::function<void(Job&)>;

  // The first worker runs `first` before it takes jobs; with no worker started it never runs.
  // Whatever `first` does must end by the time the pool goes, which waits for it.
  JobPool(unsigned workers, std::function<void()> first, Runner run);
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;
  ~JobPool();

  std::int32_t submit(Span span, int depth);

  Job& wait(std::int32_t index);

  // Where the first job that has not been read without error opens; the text before it is read
  // as far as the jobs go. None when every job so far is.
  std::optional<std::size_t> first_open_job();

  // Waits for every job handed out; afterwards the jobs may be read without the lock.
  const std::deque<Job>& settle();

 private:
  // Runs the oldest job nobody has taken; false when there is none.
  bool run_next(std::unique_lock<std::mutex>& lock);

  void work();

  Runner run_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;  // a deque: handing out more never moves the ones being read
  std::size_t next_ = 0;
  std::size_t read_ok_ = 0;  // jobs before this one are done without error
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quorvane::luasv::detail
