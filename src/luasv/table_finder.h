#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

// The pass that finds the work worth handing to other threads. It follows only strings,
// comments and braces, in one quick pass on a thread of its own that runs ahead of the reader, and
// reports stretches of text as it goes: a table of `min_bytes` or more on its own, and a run of
// smaller tables that are neighbours in one table, from the first one's opening brace to the last
// one's closing brace, as soon as it spans `min_bytes` (never more than `max_bytes`; what lies
// between the tables is fields of the same table). A table used as a key ends a run and is never
// part of one, so a run always ends at a field's value. Everything reported before the pass meets
// something unfinished or unbalanced is still right: up to a table's closing brace the pass splits
// the text into the same tokens as the reader, so a table the reader reads without error ends at
// the brace found here. After such a stop it simply reports no more. It never reads past the text,
// takes time linear in its length, and holds no lock while it scans. Internal to the reader.
namespace quorvane::luasv::detail {

// Where a stretch of work opens and closes (a table's braces, or the first and the last brace of a
// run), as offsets into the text.
struct Span {
  std::size_t open;
  std::size_t close;
};

// run() on one thread; stop(), passed() and take_new() from any other at the same time. The text
// must outlive the pass.
class TableFinder {
 public:
  TableFinder(std::string_view text, std::size_t min_bytes, std::size_t max_bytes)
      : text_(text), min_bytes_(min_bytes), max_bytes_(max_bytes) {}

  // The pass itself. Returns at the end of the text or at the first thing unfinished or
  // unbalanced, or at its next report (every 256 KiB) after stop().
  void run();

  // Asks a running pass to end early.
  void stop() { stop_.store(true, std::memory_order_relaxed); }

  // How far the pass has read: the reader must not give back text beyond it.
  std::size_t passed() const { return passed_.load(std::memory_order_acquire); }

  // Moves the stretches found since the last call into `out`, keyed by where they open.
  void take_new(std::unordered_map<std::size_t, std::size_t>& out);

 private:
  static constexpr std::ptrdiff_t REPORT_EVERY = 256 * 1024;

  // A table not yet closed, and the run of its small value tables being gathered.
  struct Open {
    std::size_t at;
    bool key;  // the table is a key ("[{...}] = v")
    std::size_t run_open = NO_RUN;
  };
  static constexpr std::size_t NO_RUN = static_cast<std::size_t>(-1);

  void close_table(std::vector<Open>& open, std::size_t close, std::vector<Span>& found) const;

  void report(std::vector<Span>& found, std::size_t passed);
  void report_end(std::vector<Span>& found) { report(found, text_.size()); }

  std::string_view text_;
  std::size_t min_bytes_;
  std::size_t max_bytes_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> passed_{0};
  std::atomic<bool> fresh_{false};
  std::mutex mutex_;
  std::vector<Span> handed_;
};

}  // namespace quorvane::luasv::detail
