#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/files.h"

namespace quorvane::base {

// A file's bytes in memory of their own, outside the allocator: large files are read straight
// into memory advised for huge pages (one page fault per 2 MiB instead of one per 4 KiB), and a
// reader that has finished with a stretch can give its pages back while it goes on. The memory of
// a buffer let go with none of its pages handed over serves the next buffer made, and goes back to
// the system once no buffer has been made for a while (base/warm_memory.h).
class FileBuffer {
 public:
  FileBuffer() = default;
  FileBuffer(FileBuffer&& other) noexcept;
  FileBuffer& operator=(FileBuffer&& other) noexcept;
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

  // The stretch to give back at a time: a huge page when the buffer has them (giving back part
  // of one splits it), a page otherwise. The buffer starts on a unit boundary.
  std::size_t release_unit() const;
  // Gives the whole pages within [from, to) back to the system; they read as zero bytes after.
  void release(std::size_t from, std::size_t to);
  // Hands the stretch [from, to), whole huge pages of a buffer in huge pages, over to the caller,
  // who owns its memory from then on and unmaps it when done; the buffer never touches it again.
  // nullptr, and nothing handed over, for any other stretch. Several threads may hand over
  // different stretches at once.
  char* hand_over(std::size_t from, std::size_t to);

  // The bytes of `text` in a buffer of this kind (for callers and tests that have no file).
  static FileBuffer copy_of(std::string_view text);

 private:
  friend std::expected<FileBuffer, std::string> read_file_buffer(const std::filesystem::path&,
                                                                 std::size_t, FinalLink);
  bool reserve(std::size_t capacity);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
  // For each huge page of a buffer in huge pages, whether it was handed over.
  std::unique_ptr<std::atomic<bool>[]> handed_;
};

// Reads a whole regular file, opened like `read_file` (see `open_to_read`), into a FileBuffer; a
// file longer than max_bytes is an error rather than a truncated result.
std::expected<FileBuffer, std::string> read_file_buffer(const std::filesystem::path& path,
                                                        std::size_t max_bytes,
                                                        FinalLink link = FinalLink::Refuse);

}  // namespace quorvane::base
