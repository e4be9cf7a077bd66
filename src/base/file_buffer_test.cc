#include "base/file_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/aligned_map.h"
#include "base/warm_memory.h"
#include "tests/support/test_files.h"

namespace quorvane::base {
namespace {

namespace fs = std::filesystem;

class FileBufferTest : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  test::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
};

std::string pattern_bytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return out;
}

TEST_F(FileBufferTest, ReadsWholeFilesOfEverySize) {
  const std::size_t huge = std::size_t{2} << 20;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096},
                                 std::size_t{65537}, huge - 1, huge, huge + 1, 3 * huge + 5,
                                 // large enough to be read in pieces, evenly or not
                                 4 * huge, 10 * huge + 4097}) {
    const std::string bytes = pattern_bytes(size);
    auto read = read_file_buffer(put("f" + std::to_string(size), bytes), 64 << 20);
    ASSERT_TRUE(read.has_value()) << size << ": " << read.error();
    EXPECT_EQ(read->size(), size);
    EXPECT_TRUE(read->view() == bytes) << size;
  }
}

TEST_F(FileBufferTest, LimitAndErrors) {
  const fs::path file = put("f", std::string(100, 'x'));
  EXPECT_TRUE(read_file_buffer(file, 100).has_value());
  auto over = read_file_buffer(file, 99);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "file larger than 99 bytes");

  auto missing = read_file_buffer(dir_ / "missing", 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = read_file_buffer(dir_, 100);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

// Files in /proc say they are empty and are not: the buffer grows as the bytes come, and the
// limit still holds. Many small mappings of alternating protection make /proc/self/maps long.
TEST_F(FileBufferTest, GrowsPastASizeThatSaysNothing) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t PAGES = 4000;
  void* area = ::mmap(nullptr, PAGES * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  for (std::size_t i = 0; i < PAGES; i += 2) {
    ASSERT_EQ(::mprotect(static_cast<char*>(area) + i * page, page, PROT_NONE), 0);
  }
  struct stat info {};
  ASSERT_EQ(::stat("/proc/self/maps", &info), 0);
  ASSERT_EQ(info.st_size, 0);

  auto read = read_file_buffer("/proc/self/maps", 64 << 20);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_GT(read->size(), std::size_t{100} << 10);
  EXPECT_TRUE(read->view().ends_with('\n'));

  auto over = read_file_buffer("/proc/self/maps", 100 << 10);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "file larger than 102400 bytes");
  ::munmap(area, PAGES * page);
}

TEST_F(FileBufferTest, ReleasedPagesReadAsZerosAndTheRestStays) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::string bytes = pattern_bytes(static_cast<std::size_t>(page) * 10);
  FileBuffer buffer = FileBuffer::copy_of(bytes);
  ASSERT_TRUE(buffer.view() == bytes);
  // Only whole pages inside the range go: the partial first and last pages stay.
  buffer.release(10, static_cast<std::size_t>(page) * 3 + 10);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool released =
        i >= static_cast<std::size_t>(page) && i < 3 * static_cast<std::size_t>(page);
    ASSERT_EQ(buffer.data()[i], released ? '\0' : bytes[i]) << i;
  }
  buffer.release(5 * static_cast<std::size_t>(page), std::string::npos);  // clamped to the size
  EXPECT_EQ(buffer.data()[bytes.size() - 1], '\0');
  EXPECT_EQ(buffer.data()[5 * page - 1], bytes[5 * page - 1]);

  FileBuffer moved = std::move(buffer);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(moved.size(), bytes.size());
  EXPECT_TRUE(FileBuffer::copy_of("").view().empty());
}

// The buffer of a file let go serves the next one, whose view holds its own bytes only; a file
// larger than the kept buffer gets one that holds it whole. A buffer with pages handed over (to a
// tree) is never kept: the next file lands elsewhere and the handed pages keep their bytes.
TEST_F(FileBufferTest, TheNextFileReadsIntoTheLastBufferUnlessItsPagesWereHandedOver) {
  give_back_warm_memory();
  const std::string first = pattern_bytes(std::size_t{300} << 10);
  const char* first_at = nullptr;
  {
    auto buffer = read_file_buffer(put("first.lua", first), std::size_t{1} << 30);
    ASSERT_TRUE(buffer.has_value());
    ASSERT_TRUE(buffer->view() == first);
    first_at = buffer->data();
  }
  auto small = read_file_buffer(put("small.lua", "x = 1\n"), std::size_t{1} << 30);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->data(), first_at) << "the pages of the last buffer";
  EXPECT_EQ(small->view(), "x = 1\n");
  small = FileBuffer();

  const std::string large = pattern_bytes(std::size_t{5} << 20);
  char* handed = nullptr;
  {
    auto buffer = read_file_buffer(put("large.lua", large), std::size_t{1} << 30);
    ASSERT_TRUE(buffer.has_value());
    ASSERT_TRUE(buffer->view() == large);
    handed = buffer->hand_over(0, HUGE_PAGE_BYTES);
    ASSERT_NE(handed, nullptr);
  }
  auto next = read_file_buffer(put("next.lua", first), std::size_t{1} << 30);
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->view() == first);
  EXPECT_TRUE(next->data() + next->size() <= handed || next->data() >= handed + HUGE_PAGE_BYTES);
  EXPECT_TRUE(std::string_view(handed, HUGE_PAGE_BYTES) == large.substr(0, HUGE_PAGE_BYTES));
  ::munmap(handed, HUGE_PAGE_BYTES);
}

}  // namespace
}  // namespace quorvane::base
