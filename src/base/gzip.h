#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::base {

// One gzip member with a fixed header (no name, modification time 0, extra flags 0, operating
// system 255 "unknown"), deflated at level 6. The fixed header makes equal input give equal
// bytes on every machine, which stored digests of archives rely on.
std::expected<std::string, std::string> gzip_bytes(std::string_view data);

// Compresses text given in pieces into exactly the bytes gzip_bytes gives for the whole text,
// however the text is split. Below 4 MiB the text is held until finish() and deflated as one
// stream. From 4 MiB on it is deflated in 1 MiB blocks on worker threads while the caller goes on
// writing, so a large document never has to exist whole in memory: only a bounded number of
// blocks wait at a time, and write() blocks until a worker catches up.
class GzipStream {
 public:
  GzipStream();
  // Stops the workers after the blocks they are compressing; safe without finish().
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Pieces of any size, including 0. After a compression error the input is dropped.
  void write(std::string_view piece);
  // The whole gzip member. Call once; later calls and writes after it are refused or dropped.
  std::expected<std::string, std::string> finish();

 private:
  class State;
  std::unique_ptr<State> state_;
};

// Decompresses gzip data (one member or several in a row) a piece at a time, so that a large text
// can be read without holding it whole: each next() gives the following piece (at most
// `piece_size` bytes, valid until the next call), an empty piece at the end, or an error for
// corrupt data, a wrong checksum or length, truncated input and bytes after the last member.
class GunzipStream {
 public:
  explicit GunzipStream(std::string_view gz, std::size_t piece_size = 256 * 1024);
  ~GunzipStream();
  GunzipStream(const GunzipStream&) = delete;
  GunzipStream& operator=(const GunzipStream&) = delete;

  std::expected<std::string_view, std::string> next();

 private:
  class State;
  std::unique_ptr<State> state_;
};

// Decompresses gzip data (one member or several in a row). Output beyond max_output bytes, corrupt
// data, a wrong checksum or length, truncated input and bytes after the last member are errors.
std::expected<std::string, std::string> gunzip_bytes(std::string_view gz, std::size_t max_output);

}  // namespace quorvane::base
