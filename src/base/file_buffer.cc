#include "base/file_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "base/aligned_map.h"
#include "base/files.h"
#include "base/helper_threads.h"
#include "base/os_error.h"
#include "base/processors.h"
#include "base/warm_memory.h"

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

// In a virtual machine a page fault can cost 20 us, where clearing a huge page the system has at
// hand costs 0.1 to 0.2 ms: in small pages, a file of a few hundred KB, or the part of a large one
// after its last whole huge page (490 faults for a 3.9 MB file), took longer to fault in than to
// read. So a buffer is one huge page from WHOLE_HUGE_PAGES_FROM up to a huge page, and whole huge
// pages above it unless the last one would be mostly unused: that one would add more to the peak
// than it saves, and its few small pages fault in quickly.
constexpr std::size_t WHOLE_HUGE_PAGES_FROM = std::size_t{128} << 10;

std::size_t buffer_capacity(std::size_t bytes) {
  bytes = std::max<std::size_t>(bytes, 1);
  const std::size_t whole = round_up(bytes, HUGE_PAGE);
  if (bytes >= WHOLE_HUGE_PAGES_FROM && (whole == HUGE_PAGE || whole - bytes <= HUGE_PAGE / 2)) {
    return whole;
  }
  return round_up(bytes, page_size());
}

// The last buffer let go, kept for the next file, whose bytes then land in pages already there:
// the files of a folder, read one after another, fault in a buffer once instead of once each. One
// buffer at most, the larger when two compete, and none over KEEP_AT_MOST; it goes back to the
// system once no file has been read for a while (base/warm_memory.h).
constexpr std::size_t KEEP_AT_MOST = std::size_t{4} << 20;

struct KeptBuffer {
  std::mutex mutex;
  char* data = nullptr;
  std::size_t mapped = 0;
  std::chrono::steady_clock::time_point used;
};

// Never destroyed, since the thread that gives kept memory back may outlive the static objects;
// and made in static storage, since it is first needed in a destructor, which must not fail.
KeptBuffer& kept_buffer() {
  alignas(KeptBuffer) static unsigned char storage[sizeof(KeptBuffer)];
  static KeptBuffer* const kept = ::new (storage) KeptBuffer;
  return *kept;
}

bool give_back_kept_buffer(std::chrono::steady_clock::time_point unused_since) {
  KeptBuffer& kept = kept_buffer();
  char* data = nullptr;
  std::size_t mapped = 0;
  {
    std::lock_guard lock(kept.mutex);
    if (kept.data == nullptr) return false;
    if (kept.used >= unused_since) return true;
    data = std::exchange(kept.data, nullptr);
    mapped = std::exchange(kept.mapped, 0);
  }
  munmap(data, mapped);
  return false;
}

// The kept buffer when it holds at least `capacity` bytes. One too small goes back at once, so
// that it and the fresh buffer the caller maps instead are never both held.
char* take_kept_buffer(std::size_t capacity, std::size_t& mapped) {
  KeptBuffer& kept = kept_buffer();
  char* data = nullptr;
  {
    std::lock_guard lock(kept.mutex);
    if (kept.data == nullptr) return nullptr;
    data = std::exchange(kept.data, nullptr);
    mapped = std::exchange(kept.mapped, 0);
  }
  if (mapped >= capacity) return data;
  munmap(data, mapped);
  return nullptr;
}

void keep_buffer(char* data, std::size_t mapped) {
  if (mapped > KEEP_AT_MOST) {
    munmap(data, mapped);
    return;
  }
  KeptBuffer& kept = kept_buffer();
  {
    std::lock_guard lock(kept.mutex);
    if (kept.data != nullptr && kept.mapped > mapped) {
      std::swap(data, kept.data);
      std::swap(mapped, kept.mapped);
    }
    std::swap(data, kept.data);
    std::swap(mapped, kept.mapped);
    kept.used = std::chrono::steady_clock::now();
  }
  if (data != nullptr) munmap(data, mapped);
  keep_warm(give_back_kept_buffer);
}

// A large file is read in pieces of at least this size, on several threads at once: a read is
// mostly the first touch of the buffer's fresh pages, which the system finds and clears for the
// thread that touches them, and that work then runs on several processors instead of one.
constexpr std::size_t PIECE_MIN = std::size_t{4} << 20;
constexpr unsigned MAX_READERS = 8;

// Reads bytes [from, to) of the file into the same place of `into`; false on an error or when the
// file ends sooner.
bool read_piece(int fd, char* into, std::size_t from, std::size_t to) {
  while (from < to) {
    const ssize_t got = ::pread(fd, into + from, to - from, static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    from += static_cast<std::size_t>(got);
  }
  return true;
}

// Reads the first `size` bytes of the file into `into`, in pieces that start on huge-page
// boundaries, taken in turn by the calling thread and the helper threads it borrows; false when
// any piece could not be read whole (the file changed or failed), which the caller settles by
// reading again from the start.
bool read_in_pieces(int fd, char* into, std::size_t size) {
  const std::size_t readers =
      std::min<std::size_t>({usable_processors(), MAX_READERS, size / PIECE_MIN});
  if (readers < 2) return read_piece(fd, into, 0, size);
  const std::size_t piece = round_up((size + readers - 1) / readers, HUGE_PAGE);
  const std::size_t pieces = (size + piece - 1) / piece;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> whole{true};
  auto read_pieces = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      if (!read_piece(fd, into, i * piece, std::min(size, (i + 1) * piece))) {
        whole.store(false, std::memory_order_relaxed);
      }
    }
  };
  {
    BorrowedThreads helpers(static_cast<unsigned>(pieces - 1), read_pieces);
    read_pieces();
  }
  return whole.load();
}

}  // namespace

FileBuffer::FileBuffer(FileBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      handed_(std::move(other.handed_)) {}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
  if (this != &other) {
    FileBuffer old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    handed_ = std::move(other.handed_);
  }
  return *this;
}

FileBuffer::~FileBuffer() {
  if (data_ == nullptr) return;
  const std::size_t pages = mapped_ / HUGE_PAGE;
  bool whole = true;
  for (std::size_t page = 0; handed_ != nullptr && page < pages; ++page) {
    whole = whole && !handed_[page].load(std::memory_order_relaxed);
  }
  if (whole) {
    keep_buffer(data_, mapped_);
    return;
  }
  // Only the runs of huge pages still the buffer's own, and the part of one after the last.
  std::size_t run = 0;
  for (std::size_t page = 0; page <= pages; ++page) {
    if (page < pages && !handed_[page].load(std::memory_order_relaxed)) continue;
    const std::size_t end = page < pages ? page * HUGE_PAGE : mapped_;
    if (end > run * HUGE_PAGE) munmap(data_ + run * HUGE_PAGE, end - run * HUGE_PAGE);
    run = page + 1;
  }
}

bool FileBuffer::reserve(std::size_t capacity) {
  capacity = buffer_capacity(capacity);
  if (capacity <= mapped_) return true;
  std::size_t kept = 0;
  char* fresh = data_ == nullptr ? take_kept_buffer(capacity, kept) : nullptr;
  if (fresh != nullptr) {
    capacity = kept;
  } else {
    fresh = map_memory(capacity);
  }
  if (fresh == nullptr) return false;
  if (data_ != nullptr) {
    std::memcpy(fresh, data_, size_);
    munmap(data_, mapped_);
  }
  data_ = fresh;
  mapped_ = capacity;
  handed_.reset();
  if (capacity >= HUGE_PAGE) {
    handed_ = std::make_unique<std::atomic<bool>[]>(capacity / HUGE_PAGE);
  }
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

char* FileBuffer::hand_over(std::size_t from, std::size_t to) {
  if (handed_ == nullptr || from % HUGE_PAGE != 0 || to % HUGE_PAGE != 0 || from >= to ||
      to > mapped_) {
    return nullptr;
  }
  for (std::size_t page = from / HUGE_PAGE; page < to / HUGE_PAGE; ++page) {
    handed_[page].store(true, std::memory_order_relaxed);
  }
  return data_ + from;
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
  // What the size promised first, in pieces when it is large; the file may have changed since it
  // was opened, so whatever follows is read on to the end, and a short piece means a read from
  // the start.
  if (file->size_hint >= 2 * PIECE_MIN && file->size_hint <= max_bytes) {
    out.size_ = read_in_pieces(file->fd.get(), out.data_, file->size_hint) ? file->size_hint : 0;
    if (lseek(file->fd.get(), static_cast<off_t>(out.size_), SEEK_SET) < 0) {
      return std::unexpected(os_error(errno));
    }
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
