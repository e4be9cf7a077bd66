/*
 * Checks SseSplitter together with parse_sse_block. Each table stream is relayed whole, then cut
 * into three pieces at every pair of positions, then fed one byte at a time, and every run must
 * give the same messages and the same leftover tail. Further tests pin down when an event is
 * handed on and how the size cap counts bytes.
 */
#include "ai/sse_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/sse_block.h"
#include "base/json.h"

namespace quorvane::ai {
namespace {

// What a whole stream gives: the messages in order (compact JSON), the end flushed as the
// stream's last event.
struct Relayed {
  std::vector<std::string> messages;
  std::string rest;
};

// Events that parse_sse_block rejects (no data, "[DONE]", not JSON) add nothing, so messages holds
// only real payloads.
void take(std::vector<std::string>& messages, std::string_view block) {
  if (auto value = parse_sse_block(block)) messages.push_back(base::to_json(*value));
}

// Every chunk must be accepted. After the last one, the tail is recorded and also parsed as a
// final event, the way a stream that ends without a blank line is flushed.
Relayed relay(const std::vector<std::string_view>& chunks) {
  SseSplitter splitter;
  Relayed out;
  for (auto chunk : chunks) {
    EXPECT_TRUE(splitter.append(chunk, [&](std::string_view block) { take(out.messages, block); }));
  }
  out.rest = std::string(splitter.rest());
  take(out.messages, splitter.rest());
  return out;
}

struct StreamCase {
  const char* name;
  std::string stream;
  std::vector<std::string> messages;
  std::string rest;  // the unfinished tail kept at the end, carriage returns already dropped
};

// The rest column is what SseSplitter::rest returns, not what parse_sse_block makes of it: "data:
// 1\n" leaves its single line feed in the tail yet still yields 1.
const std::vector<StreamCase> STREAM_CASES = {
    {"two events", "data: {\"a\":1}\n\ndata: {\"b\":2}\n\n", {R"({"a":1})", R"({"b":2})"}, ""},
    {"CR LF separators", "data: 1\r\n\r\ndata: 2\r\n\r\n", {"1", "2"}, ""},
    {"lone CRs vanish", "da\rta: [1,\r2]\n\r\n", {"[1,2]"}, ""},
    {"other lines ignored, data lines joined with a line feed",
     "event: x\ndata: {\nid: 3\ndata: }\n\n",
     {"{}"},
     ""},
    {"no blank after the colon", "data:{\"k\":\"v\"}\n\n", {R"({"k":"v"})"}, ""},
    {"only one blank dropped", "data:  \"two\"\n\n", {R"("two")"}, ""},
    {"DONE in every form gives nothing", "data: [DONE]\n\ndata:[DONE]  \n\ndata: 7\n\n", {"7"}, ""},
    {"data that is not JSON is skipped, the stream goes on",
     "data: {oops\n\ndata: true\n\n",
     {"true"},
     ""},
    {"no data lines", ": comment\nevent: ping\n\n\n\ndata: null\n\n", {"null"}, ""},
    {"last event without its blank line", "data: 1\n\ndata: [2]", {"1", "[2]"}, "data: [2]"},
    {"last event with one line feed", "data: 1\n", {"1"}, "data: 1\n"},
    {"multi-byte text whole", "data: \"h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\n\n",
     {"\"h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
     ""},
    {"invalid UTF-8 replaced", "data: \"a\xFFz\"\n\n", {"\"a\xEF\xBF\xBDz\""}, ""},
    {"three line feeds", "data: 1\n\n\ndata: 2\n\n", {"1", "2"}, ""},
    {"empty stream", "", {}, ""},
};

TEST(SseSplitter, AnyChunkBoundaryGivesTheSameMessages) {
  for (const auto& c : STREAM_CASES) {
    const std::string_view s = c.stream;
    Relayed whole = relay({s});
    EXPECT_EQ(whole.messages, c.messages) << c.name;
    EXPECT_EQ(whole.rest, c.rest) << c.name;
    // i and j run from 0 to size with j >= i, so empty first, middle and last pieces are covered
    // too.
    for (std::size_t i = 0; i <= s.size(); ++i) {
      for (std::size_t j = i; j <= s.size(); ++j) {
        Relayed cut = relay({s.substr(0, i), s.substr(i, j - i), s.substr(j)});
        EXPECT_EQ(cut.messages, c.messages) << c.name << " cut at " << i << " and " << j;
        EXPECT_EQ(cut.rest, c.rest) << c.name << " cut at " << i << " and " << j;
      }
    }
    // Single-byte chunks put every separator across a chunk boundary, the case the splitter
    // handles by resuming its scan one byte back.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < s.size(); ++i) bytes.push_back(s.substr(i, 1));
    EXPECT_EQ(relay(bytes).messages, c.messages) << c.name << " byte by byte";
  }
}

TEST(SseSplitter, EventsComeOutAsSoonAsTheirBlankLineArrives) {
  SseSplitter splitter;
  std::vector<std::string> seen;
  auto on_event = [&](std::string_view block) { seen.emplace_back(block); };
  ASSERT_TRUE(splitter.append("data: 1\n", on_event));
  EXPECT_TRUE(seen.empty());
  // A lone carriage return is dropped on arrival, so it neither completes the event nor counts as
  // a byte of the tail.
  ASSERT_TRUE(splitter.append("\r", on_event));
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(splitter.append("\ndata: 2", on_event));
  EXPECT_EQ(seen, std::vector<std::string>{"data: 1\n\n"});
  EXPECT_EQ(splitter.rest(), "data: 2");
}

TEST(SseSplitter, AnUnfinishedEventIsCappedNotAFinishedOne) {
  // A tail of exactly MAX_UNFINISHED_EVENT_BYTES is still accepted; one byte more is refused.
  const std::string at_cap(MAX_UNFINISHED_EVENT_BYTES, 'x');
  auto ignore = [](std::string_view) {};
  {
    SseSplitter splitter;
    EXPECT_TRUE(splitter.append(at_cap, ignore));
    EXPECT_FALSE(splitter.append("x", ignore));
  }
  {
    // Carriage returns are not kept, so they do not count.
    SseSplitter splitter;
    EXPECT_TRUE(splitter.append(at_cap, ignore));
    EXPECT_TRUE(splitter.append("\r\r", ignore));
  }
  {
    std::size_t events = 0;
    SseSplitter splitter;
    // The first event is handed on before the size check, so only the second copy remains as the
    // tail, exactly at the cap, and append still succeeds.
    EXPECT_TRUE(splitter.append(at_cap + "\n\n" + at_cap, [&](std::string_view) { ++events; }));
    EXPECT_EQ(events, 1u);
    EXPECT_EQ(splitter.rest().size(), MAX_UNFINISHED_EVENT_BYTES);
  }
}

}  // namespace
}  // namespace quorvane::ai
