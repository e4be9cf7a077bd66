#include "base/helper_threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/value_arena.h"

namespace quorvane::base {

// What a burst asked for: its work, the threads still to start it and those running it.
struct BorrowedThreads::Request {
  std::function<void()> work;
  unsigned wanted = 0;
  unsigned running = 0;
  std::condition_variable finished;
};

namespace {

// Long enough that the files of a folder, read one after another, find the threads still there;
// short enough that an idle program does not keep them.
constexpr auto IDLE_FOR = std::chrono::seconds(5);

struct Crew {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<BorrowedThreads::Request*> waiting;  // requests with threads still wanted
  unsigned wanted = 0;                            // threads they still want, in all
  unsigned threads = 0;
  unsigned idle = 0;
};

// Never destroyed: a sleeping helper may outlive the program's static objects.
Crew& crew() {
  static Crew* const the_crew = new Crew;
  return *the_crew;
}

void serve() {
  Crew& c = crew();
  std::unique_lock lock(c.mutex);
  for (;;) {
    if (c.waiting.empty()) {
      ++c.idle;
      const bool woken = c.wake.wait_for(lock, IDLE_FOR, [&] { return !c.waiting.empty(); });
      --c.idle;
      if (!woken) break;
    }
    BorrowedThreads::Request* request = c.waiting.front();
    if (--request->wanted == 0) c.waiting.pop_front();
    --c.wanted;
    ++request->running;
    lock.unlock();
    request->work();
    lock.lock();
    if (--request->running == 0) request->finished.notify_all();
  }
  --c.threads;
}

}  // namespace

BorrowedThreads::BorrowedThreads(unsigned count, std::function<void()> work)
    : request_(std::make_unique<Request>()) {
  if (count == 0) return;
  // The crew, its queue and its threads live on after a burst made while a tree is built.
  const ValueArena::Outside outside;
  request_->work = std::move(work);
  Crew& c = crew();
  unsigned to_start = 0;
  {
    std::lock_guard lock(c.mutex);
    request_->wanted = count;
    c.waiting.push_back(request_.get());
    c.wanted += count;
    // Idle threads serve the oldest requests first; new ones are started for what they cannot.
    if (c.wanted > c.idle) to_start = std::min(c.wanted - c.idle, MAX_HELPER_THREADS - c.threads);
    c.threads += to_start;
  }
  c.wake.notify_all();
  for (unsigned i = 0; i < to_start; ++i) {
    try {
      std::thread(serve).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(c.mutex);
      c.threads -= to_start - i;
      break;
    }
  }
}

BorrowedThreads::~BorrowedThreads() {
  Crew& c = crew();
  std::unique_lock lock(c.mutex);
  if (request_->wanted > 0) {
    c.waiting.erase(std::find(c.waiting.begin(), c.waiting.end(), request_.get()));
    c.wanted -= request_->wanted;
    request_->wanted = 0;
  }
  request_->finished.wait(lock, [&] { return request_->running == 0; });
}

unsigned helper_threads() {
  Crew& c = crew();
  std::lock_guard lock(c.mutex);
  return c.threads;
}

}  // namespace quorvane::base
