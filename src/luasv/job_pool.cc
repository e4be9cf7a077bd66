/*
 * Runs the reader's jobs oldest first, on borrowed helper threads and on the owning thread while
 * it waits. One mutex guards the job deque, the index of the next untaken job and the flags, and
 * the condition variable wakes waiters when a job is added or finished or the pool stops. A job is
 * taken under the lock, run without it, then marked done.
 */
#include "luasv/job_pool.h"

#include <utility>

namespace quorvane::luasv::detail {

JobPool::JobPool(unsigned helpers, std::function<void()> first, Runner run)
    : first_(std::move(first)), run_(std::move(run)) {
  helpers_.emplace(helpers, [this] {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      // Only the first helper to get here finds the flag still false, so `first_` runs at most
      // once.
      first = !std::exchange(first_started_, true);
    }
    if (first) first_();
    work();
  });
}

JobPool::~JobPool() {
  // Every job is finished before the helpers are told to stop.
  settle();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  helpers_.reset();
}

std::int32_t JobPool::submit(Job job) {
  std::int32_t index;
  {
    std::lock_guard lock(mutex_);
    index = static_cast<std::int32_t>(jobs_.size());
    jobs_.push_back(std::move(job));
    // Kept equal to jobs not yet taken, so help_if_behind can check it without the lock.
    waiting_.store(jobs_.size() - next_, std::memory_order_relaxed);
  }
  changed_.notify_one();
  return index;
}

Job& JobPool::wait(std::int32_t index, bool help) {
  std::unique_lock lock(mutex_);
  Job& job = jobs_[static_cast<std::size_t>(index)];
  while (!job.done) {
    if (!help || !run_next(lock)) changed_.wait(lock);
  }
  return job;
}

const std::deque<Job>& JobPool::settle() {
  for (std::size_t i = 0;; ++i) {
    {
      std::lock_guard lock(mutex_);
      // The job count is read again on each pass, so jobs added meanwhile are waited for too.
      if (i >= jobs_.size()) return jobs_;
    }
    wait(static_cast<std::int32_t>(i), true);
  }
}

bool JobPool::help_if_behind(std::size_t backlog) {
  if (waiting_.load(std::memory_order_relaxed) <= backlog) return false;
  std::unique_lock lock(mutex_);
  return run_next(lock);
}

bool JobPool::run_next(std::unique_lock<std::mutex>& lock) {
  if (next_ == jobs_.size()) return false;
  Job& job = jobs_[next_++];
  waiting_.store(jobs_.size() - next_, std::memory_order_relaxed);
  // Unlocked while the job runs, so other threads can take jobs or wait.
  lock.unlock();
  run_(job);
  lock.lock();
  job.done = true;
  changed_.notify_all();
  return true;
}

void JobPool::work() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!run_next(lock)) changed_.wait(lock);
  }
}

}  // namespace quorvane::luasv::detail
