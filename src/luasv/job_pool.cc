#include "luasv/job_pool.h"

#include <utility>

namespace quorvane::luasv::detail {

JobPool::JobPool(unsigned helpers, std::function<void()> first, Runner run)
    : first_(std::move(first)), run_(std::move(run)) {
  helpers_.emplace(helpers, [this] {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = !std::exchange(first_started_, true);
    }
    if (first) first_();
    work();
  });
}

JobPool::~JobPool() {
  settle();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  helpers_.reset();
}

std::int32_t JobPool::submit(Span span, int depth) {
  std::int32_t index;
  {
    std::lock_guard lock(mutex_);
    index = static_cast<std::int32_t>(jobs_.size());
    Job& job = jobs_.emplace_back();
    job.span = span;
    job.depth = depth;
  }
  changed_.notify_one();
  return index;
}

Job& JobPool::wait(std::int32_t index) {
  std::unique_lock lock(mutex_);
  Job& job = jobs_[static_cast<std::size_t>(index)];
  while (!job.done) {
    if (!run_next(lock)) changed_.wait(lock);
  }
  return job;
}

std::optional<std::size_t> JobPool::first_open_job() {
  std::lock_guard lock(mutex_);
  while (read_ok_ < jobs_.size() && jobs_[read_ok_].done && jobs_[read_ok_].ok) ++read_ok_;
  if (read_ok_ == jobs_.size()) return std::nullopt;
  return jobs_[read_ok_].span.open;
}

const std::deque<Job>& JobPool::settle() {
  for (std::size_t i = 0;; ++i) {
    {
      std::lock_guard lock(mutex_);
      if (i >= jobs_.size()) return jobs_;
    }
    wait(static_cast<std::int32_t>(i));
  }
}

bool JobPool::run_next(std::unique_lock<std::mutex>& lock) {
  if (next_ == jobs_.size()) return false;
  Job& job = jobs_[next_++];
  job.taken = true;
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
