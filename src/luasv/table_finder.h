#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

// The pass that finds the work worth handing to other threads. It follows only strings, comments,
// braces and the separators of fields, in one quick pass on a thread of its own that runs ahead of
// the reader, and reports stretches of text as it goes:
// - runs of neighbouring fields of one table, from where a field starts (just after the table's
//   opening brace or a separator) to the separator that ends a later field;
// - runs of neighbouring globals, from just after the closing brace of a global's table to the
//   closing brace of a later global's table.
// A run ends as soon as it spans `min_bytes`. One that would span more than `max_bytes` (a large
// table among its fields) is not reported, and the next starts after it: the reader reads that
// table itself and finds runs inside it. Nor is one that would take a table's fields handed out
// past MAX_HANDED_FIELDS. Everything reported before the pass meets something
// unfinished or unbalanced is still right: up to there the pass splits the text into the same
// tokens as the reader, so a run the reader reads without error ends at the separator or brace
// found here. After such a stop it simply reports no more. It never reads past the text, takes time
// linear in its length, and holds no lock while it scans. Internal to the reader.
namespace quorvane::luasv::detail {

// A run as offsets into the text: where its first field or global starts and where its last ends
// (the separator after the last field, the closing brace of the last global's table).
struct Span {
  std::size_t open;
  std::size_t close;
  bool globals = false;
};

// run() on one thread; stop(), passed() and take_new() from any other at the same time. The text
// must outlive the pass.
class TableFinder {
 public:
  TableFinder(std::string_view text, std::size_t min_bytes, std::size_t max_bytes)
      : text_(text), min_bytes_(min_bytes), max_bytes_(max_bytes) {}

  // The pass itself. Returns at the end of the text or at the first thing unfinished or
  // unbalanced, or at its next report (every 64 KiB) after stop().
  void run();

  // Asks a running pass to end early.
  void stop() { stop_.store(true, std::memory_order_relaxed); }

  // How far the pass has read: the reader must not give back text beyond it.
  std::size_t passed() const { return passed_.load(std::memory_order_acquire); }

  // Whether runs were found since the last take_new(); a hint, cheap enough to ask at every field.
  bool has_new() const { return fresh_.load(std::memory_order_relaxed); }

  // Moves the runs found since the last call into `out`, keyed by where they open.
  void take_new(std::map<std::size_t, Span>& out);

 private:
  static constexpr std::ptrdiff_t REPORT_EVERY = 64 * 1024;
  static constexpr std::size_t NO_RUN = static_cast<std::size_t>(-1);

  // A table not yet closed (or the globals): where its current run starts, the fields in that run
  // so far, and the fields of its runs reported.
  struct Open {
    std::size_t from;
    std::size_t fields = 0;
    std::size_t handed = 0;
  };

  // The fields of a table's runs wait, a copy of each, until the table is built; a table of very
  // many small fields (hundreds of thousands of ids and names) would hold its fields twice, and
  // is read where it is found once this many of them are handed out. The largest tables players'
  // files have keep well within it.
  static constexpr std::size_t MAX_HANDED_FIELDS = std::size_t{1} << 15;

  void cut(Open& table, std::size_t close, bool globals, std::vector<Span>& found) const;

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
