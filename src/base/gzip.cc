#include "base/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

namespace quorvane::base {
namespace {

constexpr std::array<unsigned char, 10> GZIP_HEADER = {0x1F, 0x8B, 0x08, 0x00, 0x00,
                                                       0x00, 0x00, 0x00, 0x00, 0xFF};
constexpr int COMPRESSION_LEVEL = 6;
constexpr int MEMORY_LEVEL = 8;
constexpr std::size_t CHUNK = 64 * 1024;

// zlib reads its input in pieces of at most UINT_MAX bytes.
constexpr std::size_t MAX_PIECE = UINT_MAX;

std::string zlib_error(const z_stream& stream, int code, const char* fallback) {
  if (stream.msg != nullptr) return stream.msg;
  if (code == Z_MEM_ERROR) return "out of memory";
  return fallback;
}

class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (open_) deflateEnd(&stream_);
  }
  int init() {
    // Negative window bits: raw deflate, so the header and trailer are ours to write.
    const int code = deflateInit2(&stream_, COMPRESSION_LEVEL, Z_DEFLATED, -15, MEMORY_LEVEL,
                                  Z_DEFAULT_STRATEGY);
    open_ = code == Z_OK;
    return code;
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool open_ = false;
};

class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (open_) inflateEnd(&stream_);
  }
  int init() {
    // 16 + 15: expect a gzip wrapper and let zlib check its CRC-32 and length.
    const int code = inflateInit2(&stream_, 16 + 15);
    open_ = code == Z_OK;
    return code;
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool open_ = false;
};

void append_le32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(v >> shift & 0xFF);
}

std::uint32_t crc32_of(std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (!data.empty()) {
    const std::size_t piece = std::min(data.size(), MAX_PIECE);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(piece));
    data.remove_prefix(piece);
  }
  return static_cast<std::uint32_t>(crc);
}

// Large inputs are deflated in fixed 1 MiB blocks on several threads, each block primed with the
// 32 KiB before it and ended on a byte boundary (a sync flush), so the pieces join into one valid
// deflate stream. Block boundaries do not depend on the number of threads: equal input still
// gives equal bytes.
constexpr std::size_t PARALLEL_BLOCK = 1 << 20;
constexpr std::size_t PARALLEL_THRESHOLD = 4 * PARALLEL_BLOCK;
constexpr std::size_t DICTIONARY = 32 * 1024;

struct DeflatedBlock {
  std::string bytes;
  uLong crc = 0;
  std::string error;
};

void deflate_block(std::string_view data, std::size_t begin, std::size_t end, DeflatedBlock& out) {
  Deflater deflater;
  z_stream& stream = deflater.stream();
  if (const int code = deflater.init(); code != Z_OK) {
    out.error = zlib_error(stream, code, "cannot start compression");
    return;
  }
  if (begin > 0) {
    const std::size_t dict = std::min(DICTIONARY, begin);
    deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(data.data() + begin - dict),
                         static_cast<uInt>(dict));
  }
  const bool last = end == data.size();
  const std::string_view block = data.substr(begin, end - begin);
  out.crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(block.data()),
                  static_cast<uInt>(block.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
  stream.avail_in = static_cast<uInt>(block.size());
  std::array<unsigned char, CHUNK> buffer;
  for (;;) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int code = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
      out.error = zlib_error(stream, code, "compression failed");
      return;
    }
    out.bytes.append(reinterpret_cast<const char*>(buffer.data()),
                     buffer.size() - stream.avail_out);
    if (last ? code == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0)) return;
  }
}

std::expected<std::string, std::string> gzip_in_blocks(std::string_view data) {
  const std::size_t count = (data.size() + PARALLEL_BLOCK - 1) / PARALLEL_BLOCK;
  std::vector<DeflatedBlock> blocks(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      const std::size_t begin = i * PARALLEL_BLOCK;
      deflate_block(data, begin, std::min(data.size(), begin + PARALLEL_BLOCK), blocks[i]);
    }
  };
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                      std::min<std::size_t>(count, 8));
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  std::string out(GZIP_HEADER.begin(), GZIP_HEADER.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (!blocks[i].error.empty()) return std::unexpected(blocks[i].error);
    out += blocks[i].bytes;
    const std::size_t length = std::min(PARALLEL_BLOCK, data.size() - i * PARALLEL_BLOCK);
    crc = crc32_combine(crc, blocks[i].crc, static_cast<z_off_t>(length));
  }
  append_le32(out, static_cast<std::uint32_t>(crc));
  append_le32(out, static_cast<std::uint32_t>(data.size()));  // the length modulo 2^32
  return out;
}

}  // namespace

std::expected<std::string, std::string> gzip_bytes(std::string_view data) {
  if (data.size() >= PARALLEL_THRESHOLD) return gzip_in_blocks(data);
  Deflater deflater;
  z_stream& stream = deflater.stream();
  if (const int code = deflater.init(); code != Z_OK) {
    return std::unexpected(zlib_error(stream, code, "cannot start compression"));
  }

  std::string out(GZIP_HEADER.begin(), GZIP_HEADER.end());
  std::array<unsigned char, CHUNK> buffer;
  std::string_view rest = data;
  int code = Z_OK;
  do {
    if (stream.avail_in == 0 && !rest.empty()) {
      const std::size_t piece = std::min(rest.size(), MAX_PIECE);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
      stream.avail_in = static_cast<uInt>(piece);
      rest.remove_prefix(piece);
    }
    const int flush = rest.empty() ? Z_FINISH : Z_NO_FLUSH;
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    code = deflate(&stream, flush);
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
      return std::unexpected(zlib_error(stream, code, "compression failed"));
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
  } while (code != Z_STREAM_END);

  append_le32(out, crc32_of(data));
  append_le32(out, static_cast<std::uint32_t>(data.size()));  // the length modulo 2^32
  return out;
}

std::expected<std::string, std::string> gunzip_bytes(std::string_view gz, std::size_t max_output) {
  Inflater inflater;
  z_stream& stream = inflater.stream();
  if (const int code = inflater.init(); code != Z_OK) {
    return std::unexpected(zlib_error(stream, code, "cannot start decompression"));
  }

  std::string out;
  std::array<unsigned char, CHUNK> buffer;
  std::string_view rest = gz;
  bool member_done = false;
  while (true) {
    if (stream.avail_in == 0 && !rest.empty()) {
      const std::size_t piece = std::min(rest.size(), MAX_PIECE);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
      stream.avail_in = static_cast<uInt>(piece);
      rest.remove_prefix(piece);
    }
    if (member_done) {
      if (stream.avail_in == 0) break;
      // Another member follows; anything else after a complete member is refused.
      if (stream.avail_in < 2 || stream.next_in[0] != 0x1F || stream.next_in[1] != 0x8B) {
        return std::unexpected(std::string("unexpected data after the gzip stream"));
      }
      inflateReset(&stream);
      member_done = false;
    }
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int code = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = buffer.size() - stream.avail_out;
    if (code == Z_NEED_DICT || code == Z_DATA_ERROR || code == Z_MEM_ERROR ||
        code == Z_STREAM_ERROR) {
      return std::unexpected(zlib_error(stream, code, "invalid gzip data"));
    }
    if (produced > max_output - std::min(out.size(), max_output)) {
      return std::unexpected("decompressed data larger than " + std::to_string(max_output) +
                             " bytes");
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), produced);
    if (code == Z_STREAM_END) {
      member_done = true;
      continue;
    }
    // All input consumed and nothing more comes out: the stream stops before its end.
    if (stream.avail_in == 0 && rest.empty() && (code == Z_BUF_ERROR || produced == 0)) {
      return std::unexpected(std::string("unexpected end of gzip data"));
    }
  }
  return out;
}

}  // namespace quorvane::base
