#include "base/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/processors.h"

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
constexpr std::size_t MAX_WORKERS = 8;

std::expected<std::string, std::string> gzip_single_stream(std::string_view data) {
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

// One block of input on its way through a worker. Blocks are recycled with their buffers'
// capacity, so a long stream faults in its memory once.
struct Block {
  std::string input;       // at most PARALLEL_BLOCK bytes
  std::string dictionary;  // the DICTIONARY bytes before input; empty for the first block
  bool last = false;       // ends the deflate stream instead of flushing to a byte boundary
  bool done = false;       // set by the worker under the stream's mutex
  std::string output;
  uLong crc = 0;
  std::string error;
};

// A deflate state kept for many blocks: starting a fresh one per block would allocate and fault
// in its ~270 KB every time, while a reset state compresses exactly like a new one.
class BlockDeflater {
 public:
  void compress(Block& block) {
    block.output.clear();
    block.error.clear();
    z_stream& stream = deflater_.stream();
    if (!started_) {
      if (const int code = deflater_.init(); code != Z_OK) {
        block.error = zlib_error(stream, code, "cannot start compression");
        return;
      }
      started_ = true;
    } else if (const int code = deflateReset(&stream); code != Z_OK) {
      block.error = zlib_error(stream, code, "compression failed");
      return;
    }
    if (!block.dictionary.empty()) {
      const int code =
          deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(block.dictionary.data()),
                               static_cast<uInt>(block.dictionary.size()));
      if (code != Z_OK) {
        block.error = zlib_error(stream, code, "compression failed");
        return;
      }
    }
    block.crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(block.input.data()),
                      static_cast<uInt>(block.input.size()));
    stream.next_in = reinterpret_cast<Bytef*>(block.input.data());
    stream.avail_in = static_cast<uInt>(block.input.size());
    for (;;) {
      stream.next_out = buffer_.data();
      stream.avail_out = static_cast<uInt>(buffer_.size());
      const int code = deflate(&stream, block.last ? Z_FINISH : Z_SYNC_FLUSH);
      if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
        block.error = zlib_error(stream, code, "compression failed");
        return;
      }
      block.output.append(reinterpret_cast<const char*>(buffer_.data()),
                          buffer_.size() - stream.avail_out);
      if (block.last ? code == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0)) {
        return;
      }
    }
  }

 private:
  Deflater deflater_;
  bool started_ = false;
  std::array<unsigned char, CHUNK> buffer_;
};

}  // namespace

class GzipStream::State {
 public:
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { stop_workers(); }

  void write(std::string_view piece);
  std::expected<std::string, std::string> finish();

 private:
  bool block_mode() const { return total_ >= PARALLEL_THRESHOLD; }
  std::unique_ptr<Block> take_block();
  void start_block_mode();
  void dispatch_full_blocks();
  void dispatch(std::unique_ptr<Block> block, bool last);
  void collect(bool wait_for_oldest);
  void work();
  void stop_workers();

  std::uint64_t total_ = 0;
  std::unique_ptr<Block> current_;            // the block being filled; never empty once made
  std::vector<std::unique_ptr<Block>> full_;  // full blocks that may still turn out to be last
  std::vector<std::unique_ptr<Block>> free_;
  std::string next_dictionary_;                   // the tail of the block dispatched last
  std::deque<std::unique_ptr<Block>> in_flight_;  // dispatched, not yet collected, in order
  std::size_t max_in_flight_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::string out_;
  uLong crc_ = 0;
  std::string error_;
  std::unique_ptr<BlockDeflater> inline_deflater_;  // only when no worker thread could start

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable block_done_;
  std::deque<Block*> queue_;  // guarded by mutex_, like Block::done
  bool stopping_ = false;     // guarded by mutex_
  std::vector<std::thread> workers_;
};

void GzipStream::State::write(std::string_view piece) {
  if (finished_) return;
  while (!piece.empty() && error_.empty()) {
    // More input follows, so a full block is not the last one.
    if (current_ && current_->input.size() == PARALLEL_BLOCK) full_.push_back(std::move(current_));
    if (!current_) current_ = take_block();
    const std::size_t take = std::min(piece.size(), PARALLEL_BLOCK - current_->input.size());
    current_->input.append(piece.substr(0, take));
    piece.remove_prefix(take);
    total_ += take;
    if (block_mode()) dispatch_full_blocks();
  }
}

std::expected<std::string, std::string> GzipStream::State::finish() {
  if (finished_) return std::unexpected(std::string("the gzip stream was already finished"));
  finished_ = true;
  if (!block_mode()) {
    if (full_.empty()) return gzip_single_stream(current_ ? current_->input : std::string_view());
    std::string whole;
    whole.reserve(total_);
    for (const auto& block : full_) whole += block->input;
    whole += current_->input;
    full_.clear();
    current_.reset();
    return gzip_single_stream(whole);
  }
  if (error_.empty()) dispatch(std::move(current_), true);
  while (!in_flight_.empty()) collect(true);
  stop_workers();
  free_.clear();
  if (!error_.empty()) return std::unexpected(error_);
  append_le32(out_, static_cast<std::uint32_t>(crc_));
  append_le32(out_, static_cast<std::uint32_t>(total_));  // the length modulo 2^32
  return std::move(out_);
}

std::unique_ptr<Block> GzipStream::State::take_block() {
  if (free_.empty()) {
    auto block = std::make_unique<Block>();
    block->input.reserve(PARALLEL_BLOCK);
    return block;
  }
  auto block = std::move(free_.back());
  free_.pop_back();
  block->input.clear();
  return block;
}

void GzipStream::State::start_block_mode() {
  started_ = true;
  out_.assign(GZIP_HEADER.begin(), GZIP_HEADER.end());
  crc_ = crc32(0L, Z_NULL, 0);
  const std::size_t count = std::min<std::size_t>(usable_processors(), MAX_WORKERS);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // go on with the workers there are
    }
  }
  if (workers_.empty()) inline_deflater_ = std::make_unique<BlockDeflater>();
  // Enough blocks for every worker to find the next one waiting, and no more.
  max_in_flight_ = 2 * workers_.size() + 2;
}

void GzipStream::State::dispatch_full_blocks() {
  for (auto& block : full_) dispatch(std::move(block), false);
  full_.clear();
}

void GzipStream::State::dispatch(std::unique_ptr<Block> block, bool last) {
  if (!started_) start_block_mode();
  collect(false);
  while (in_flight_.size() >= max_in_flight_) collect(true);

  block->last = last;
  block->done = false;
  // The next block's dictionary is taken now: once this one is collected its buffer is reused.
  block->dictionary.swap(next_dictionary_);
  const std::size_t tail = std::min(DICTIONARY, block->input.size());
  next_dictionary_.assign(block->input, block->input.size() - tail, tail);

  Block* raw = block.get();
  in_flight_.push_back(std::move(block));
  if (inline_deflater_) {
    inline_deflater_->compress(*raw);
    raw->done = true;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(raw);
  }
  work_ready_.notify_one();
}

// Appends finished blocks to the output in input order and recycles their buffers.
void GzipStream::State::collect(bool wait_for_oldest) {
  while (!in_flight_.empty()) {
    Block& oldest = *in_flight_.front();
    {
      std::unique_lock lock(mutex_);
      if (wait_for_oldest) {
        block_done_.wait(lock, [&] { return oldest.done; });
        wait_for_oldest = false;
      } else if (!oldest.done) {
        return;
      }
    }
    if (!error_.empty()) {
      // Everything after the first failed block is dropped.
    } else if (!oldest.error.empty()) {
      error_ = oldest.error;
    } else {
      out_ += oldest.output;
      crc_ = crc32_combine(crc_, oldest.crc, static_cast<z_off_t>(oldest.input.size()));
    }
    free_.push_back(std::move(in_flight_.front()));
    in_flight_.pop_front();
  }
}

void GzipStream::State::work() {
  BlockDeflater deflater;
  for (;;) {
    Block* block = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      block = queue_.front();
      queue_.pop_front();
    }
    deflater.compress(*block);
    {
      std::lock_guard lock(mutex_);
      block->done = true;
    }
    block_done_.notify_one();
  }
}

void GzipStream::State::stop_workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

GzipStream::GzipStream() : state_(std::make_unique<State>()) {}
GzipStream::~GzipStream() = default;
void GzipStream::write(std::string_view piece) {
  state_->write(piece);
}
std::expected<std::string, std::string> GzipStream::finish() {
  return state_->finish();
}

std::expected<std::string, std::string> gzip_bytes(std::string_view data) {
  if (data.size() < PARALLEL_THRESHOLD) return gzip_single_stream(data);
  GzipStream stream;
  stream.write(data);
  return stream.finish();
}

class GunzipStream::State {
 public:
  State(std::string_view gz, std::size_t piece_size) : rest_(gz), buffer_(piece_size, '\0') {
    if (const int code = inflater_.init(); code != Z_OK) {
      error_ = zlib_error(inflater_.stream(), code, "cannot start decompression");
    }
  }

  std::expected<std::string_view, std::string> next() {
    if (!error_.empty()) return std::unexpected(error_);
    z_stream& stream = inflater_.stream();
    while (true) {
      if (stream.avail_in == 0 && !rest_.empty()) {
        const std::size_t piece = std::min(rest_.size(), MAX_PIECE);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest_.data()));
        stream.avail_in = static_cast<uInt>(piece);
        rest_.remove_prefix(piece);
      }
      if (member_done_) {
        if (stream.avail_in == 0) return std::string_view();
        // Another member follows; anything else after a complete member is refused.
        if (stream.avail_in < 2 || stream.next_in[0] != 0x1F || stream.next_in[1] != 0x8B) {
          return fail("unexpected data after the gzip stream");
        }
        inflateReset(&stream);
        member_done_ = false;
      }
      stream.next_out = reinterpret_cast<Bytef*>(buffer_.data());
      stream.avail_out = static_cast<uInt>(buffer_.size());
      const int code = inflate(&stream, Z_NO_FLUSH);
      const std::size_t produced = buffer_.size() - stream.avail_out;
      if (code == Z_NEED_DICT || code == Z_DATA_ERROR || code == Z_MEM_ERROR ||
          code == Z_STREAM_ERROR) {
        // What came out before the fault is still given; the error comes with the next call.
        error_ = zlib_error(stream, code, "invalid gzip data");
        if (produced > 0) return std::string_view(buffer_.data(), produced);
        return std::unexpected(error_);
      }
      if (code == Z_STREAM_END) member_done_ = true;
      // All input consumed and nothing more comes out: the stream stops before its end.
      if (!member_done_ && stream.avail_in == 0 && rest_.empty() &&
          (code == Z_BUF_ERROR || produced == 0)) {
        return fail("unexpected end of gzip data");
      }
      if (produced > 0) return std::string_view(buffer_.data(), produced);
    }
  }

 private:
  std::unexpected<std::string> fail(std::string error) {
    error_ = std::move(error);
    return std::unexpected(error_);
  }

  Inflater inflater_;
  std::string_view rest_;
  std::string buffer_;
  bool member_done_ = false;
  std::string error_;
};

GunzipStream::GunzipStream(std::string_view gz, std::size_t piece_size)
    : state_(std::make_unique<State>(gz, std::max<std::size_t>(piece_size, 1))) {}
GunzipStream::~GunzipStream() = default;

std::expected<std::string_view, std::string> GunzipStream::next() {
  return state_->next();
}

std::expected<std::string, std::string> gunzip_bytes(std::string_view gz, std::size_t max_output) {
  GunzipStream stream(gz, CHUNK);
  std::string out;
  while (true) {
    auto piece = stream.next();
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (piece->empty()) return out;
    if (piece->size() > max_output - out.size()) {
      return std::unexpected("decompressed data larger than " + std::to_string(max_output) +
                             " bytes");
    }
    out.append(*piece);
  }
}

}  // namespace quorvane::base
