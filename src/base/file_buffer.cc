#include "base/file_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/aligned_map.h"
#include "base/files.h"
#include "base/os_error.h"

namespace quorvane::base {
namespace {

constexpr std::size_t HUGE_PAGE = HUGE_PAGE_BYTES;

std::size_t page_size() {
  static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t round_up(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

// A private anonymous mapping of `length` bytes (a multiple of the page size). From one huge page
// up it starts on a huge-page boundary and is advised for huge pages, which the kernel can only
// use for aligned stretches.
char* map_memory(std::size_t length) {
  if (length < HUGE_PAGE) {
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  char* aligned = map_huge_aligned(length);
  if (aligned == nullptr) return nullptr;
  // Only a hint: without transparent huge pages the memory is used in small pages.
  madvise(aligned, length, MADV_HUGEPAGE);
  return aligned;
}

}  // namespace

FileBuffer::FileBuffer(FileBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
  if (this != &other) {
    FileBuffer old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

FileBuffer::~FileBuffer() {
  if (data_ != nullptr) munmap(data_, mapped_);
}

bool FileBuffer::reserve(std::size_t capacity) {
  capacity = round_up(std::max<std::size_t>(capacity, 1), page_size());
  if (capacity <= mapped_) return true;
  char* fresh = map_memory(capacity);
  if (fresh == nullptr) return false;
  if (data_ != nullptr) {
    std::memcpy(fresh, data_, size_);
    munmap(data_, mapped_);
  }
  data_ = fresh;
  mapped_ = capacity;
  return true;
}

std::size_t FileBuffer::release_unit() const {
  return mapped_ >= HUGE_PAGE ? HUGE_PAGE : page_size();
}

void FileBuffer::release(std::size_t from, std::size_t to) {
  to = std::min(to, size_);
  const std::size_t begin = round_up(from, page_size());
  const std::size_t end = to / page_size() * page_size();
  if (data_ == nullptr || end <= begin) return;
  madvise(data_ + begin, end - begin, MADV_DONTNEED);
}

FileBuffer FileBuffer::copy_of(std::string_view text) {
  FileBuffer buffer;
  if (!text.empty() && buffer.reserve(text.size())) {
    std::memcpy(buffer.data_, text.data(), text.size());
    buffer.size_ = text.size();
  }
  return buffer;
}

std::expected<FileBuffer, std::string> read_file_buffer(const std::filesystem::path& path,
                                                        std::size_t max_bytes, FinalLink link) {
  auto file = open_to_read(path, max_bytes, link);
  if (!file) return std::unexpected(std::move(file.error().text));

  // One byte more than the size leaves room for the read that sees the end.
  FileBuffer out;
  if (!out.reserve(std::max<std::size_t>(file->size_hint + 1, 64 * 1024))) {
    return std::unexpected(os_error(ENOMEM));
  }
  while (true) {
    if (out.size_ == out.mapped_) {
      if (out.size_ > max_bytes) return std::unexpected(file_too_large(max_bytes));
      if (!out.reserve(std::min(out.mapped_ * 2, max_bytes + 1))) {
        return std::unexpected(os_error(ENOMEM));
      }
    }
    const ssize_t got = ::read(file->fd.get(), out.data_ + out.size_, out.mapped_ - out.size_);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (got == 0) break;
    out.size_ += static_cast<std::size_t>(got);
  }
  if (out.size_ > max_bytes) return std::unexpected(file_too_large(max_bytes));
  return out;
}

}  // namespace quorvane::base
