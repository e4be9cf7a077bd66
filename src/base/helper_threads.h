#pragma once

#include <functional>
#include <memory>

// Threads kept for the process's short bursts of parallel work, such as reading a large file in
// pieces or a large text on several threads: a burst borrows threads that are already there rather
// than starting its own. Starting a thread costs a few milliseconds on a busy machine, more while
// other threads of the process are taking fresh memory, and a folder of files paid it again for
// each file. A thread is started only when a burst finds too few idle, and never more than
// MAX_HELPER_THREADS in all; an idle thread sleeps (it never spins) and ends after some seconds
// without work. Thread-safe.
namespace quorvane::base {

inline constexpr unsigned MAX_HELPER_THREADS = 7;

class BorrowedThreads {
 public:
  // Asks for up to `count` threads that each call `work` once, as soon as each is free. Fewer may
  // come, or none (the process's helpers busy with other bursts, or no thread could be started):
  // the caller must be able to do all of the work itself.
  BorrowedThreads(unsigned count, std::function<void()> work);
  BorrowedThreads(const BorrowedThreads&) = delete;
  BorrowedThreads& operator=(const BorrowedThreads&) = delete;
  // Waits until every thread that started `work` has returned from it; the others never start it.
  ~BorrowedThreads();

  struct Request;

 private:
  std::unique_ptr<Request> request_;
};

// The helper threads that exist now, idle or not (for tests).
unsigned helper_threads();

}  // namespace quorvane::base
