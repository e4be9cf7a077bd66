#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_file;

namespace quorvane::addons {

// A zip archive held in memory, read through libzip. It borrows the bytes: they must outlive the
// archive. Names are the stored bytes at their full length (see central_directory.h), never the
// name of a Unicode Path extra field; an archive whose names the library reads differently from
// both is refused rather than guessed at. Not thread-safe; one job reads one archive.
class ZipArchive {
 public:
  struct Entry {
    std::string stored_name;                 // the name's bytes as stored, NUL bytes included
    std::uint64_t size = 0;                  // the declared uncompressed size
    std::optional<std::uint32_t> unix_mode;  // when the archive was made on Unix
  };

  // The description of the library or of the name reader when the bytes are no archive.
  static std::expected<ZipArchive, std::string> open(std::string_view bytes);

  std::uint64_t entry_count() const { return names_.size(); }
  std::expected<Entry, std::string> entry(std::uint64_t index) const;

  // One entry's decompressed content, read in pieces the caller's buffer holds.
  class Reader {
   public:
    // Fills the front of `buffer`; answers how many bytes, 0 at the end. A damaged entry (its
    // checksum included, once its end is read) is an error.
    std::expected<std::size_t, std::string> read(std::span<char> buffer);

   private:
    friend class ZipArchive;
    struct Closer {
      void operator()(zip_file* file) const;
    };
    explicit Reader(std::unique_ptr<zip_file, Closer> file) : file_(std::move(file)) {}
    std::unique_ptr<zip_file, Closer> file_;
  };
  std::expected<Reader, std::string> open_entry(std::uint64_t index) const;

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  ZipArchive(std::unique_ptr<zip, Closer> archive, std::vector<std::string> names)
      : archive_(std::move(archive)), names_(std::move(names)) {}

  std::unique_ptr<zip, Closer> archive_;
  std::vector<std::string> names_;
};

}  // namespace quorvane::addons
