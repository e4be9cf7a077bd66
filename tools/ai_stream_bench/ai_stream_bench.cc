// The answer stream's own cost, measured against a provider in this process on 127.0.0.1 that
// stamps the moment it writes, while the stream's channel stamps the moment a message arrives:
//
//   1. added first-event latency over 200 streams (median and p99);
//   2. 10,000 small events in one answer: how long after its write the last one arrives, and the
//      process's CPU time per event (the provider's writing included, so an upper bound);
//   3. one 4 MiB event written in 1 KiB chunks against the same event in one write: how long
//      after the last write it arrives, and the splitter alone on the same bytes;
//   4. a stop to the answer (what `ai_cancel` does) before the headers and between events (p99).
//
//   ai_stream_bench [--streams N] [--cancels N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai_state.h"
#include "ai/sse_splitter.h"
#include "ai/stream_answer.h"
#include "runtime/runtime.h"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Nearest rank with rounding. For 200 values at p 0.99, 0.99 * 199 + 0.5 = 197.51 gives v[197].
// For 10 values at p 0.5, 4.5 + 0.5 gives v[5], the upper of the two middle values.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a peer that already closed
// into a false return instead of SIGPIPE ending the bench.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A provider that answers each request by running the current script on the connection after
// reading the request; the script writes the body and stamps what it wants.
class Provider {
 public:
  using Script = std::function<void(int fd)>;

  // The address is zeroed, so it binds port 0 on loopback and the kernel picks a free port, which
  // getsockname then reads back. The accept thread starts only after port_ is known.
  Provider() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  // Shutting down and closing the listener makes accept fail, which ends accept_loop. Only after
  // that join are connections_ no longer growing, so they can be joined safely.
  ~Provider() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepter_.join();
    for (auto& t : connections_) t.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  // Applies only to connections accepted after this call, because each connection copies the
  // script when it is accepted.
  void script(Script s) {
    std::lock_guard lock(mutex_);
    script_ = std::move(s);
  }

  // Headers of an event stream that ends when the connection closes.
  static bool start_stream(int fd) {
    return write_all(fd,
                     "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                     "Connection: close\r\n\r\n");
  }

 private:
  // TCP_NODELAY keeps small event writes from being held back by Nagle's algorithm, which would
  // add delay to every latency measured here. connections_ is touched only on this thread until
  // the destructor has joined it.
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Script s;
      {
        std::lock_guard lock(mutex_);
        s = script_;
      }
      // The script is captured by value, so a later script() call does not change an answer
      // already running.
      connections_.emplace_back([fd, s] {
        read_request(fd);
        s(fd);
        ::close(fd);
      });
    }
  }

  // Waits until the request headers and any Content-Length body are in before the script writes.
  // It returns early when the client closes or recv fails.
  static void read_request(int fd) {
    std::string in;
    char buf[4096];
    std::size_t body_at = std::string::npos;
    std::size_t length = 0;
    while (true) {
      if (body_at == std::string::npos) {
        if (auto end = in.find("\r\n\r\n"); end != std::string::npos) {
          body_at = end + 4;
          std::string lower = in.substr(0, end);
          std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
          if (auto cl = lower.find("content-length:"); cl != std::string::npos) {
            // 15 is the length of "content-length:". Without that header the length stays 0 and
            // the request ends at the blank line.
            length = std::stoul(lower.substr(cl + 15));
          }
        }
      }
      if (body_at != std::string::npos && in.size() >= body_at + length) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread accepter_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  Script script_;
};

// Members are built in declaration order: the provider and its port exist before the constructor
// points the OpenAI base at it, and clock exists before runtime takes it.
struct Bench {
  Provider provider;
  std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
  runtime::Runtime runtime{clock};
  std::shared_ptr<ai::AuthState> auth = std::make_shared<ai::AuthState>();
  std::shared_ptr<ai::AiRequests> requests = std::make_shared<ai::AiRequests>();
  std::string dir;

  // A fresh folder holds the auth files, with an OpenAI key written so the stream can send its
  // request to the local provider.
  Bench() {
    char pattern[] = "/tmp/ai-stream-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    auth->chatgpt_dir = dir + "/chatgpt";
    auth->keys_path = dir + "/ai-keys.json";
    auth->client = *net::http_client();
    auth->bases.replace(ai::AiProvider::OpenAi, provider.base());
    std::FILE* f = std::fopen(auth->keys_path.c_str(), "w");
    std::fputs(R"({"openai": "sk-bench-0123456789abcdefghij"})", f);
    std::fclose(f);
  }
  ~Bench() { std::filesystem::remove_all(dir); }

  // One answer; `on_message` sees each message as it arrives. Answers the result kind ("ok").
  std::string answer(const std::string& id, std::function<void(const base::Value&)> on_message) {
    ai::StreamCall call{ai::AiProvider::OpenAi, id, base::Value(base::Map{}),
                        [on_message](base::Value v) { on_message(v); }};
    auto result = runtime.run_sync(ai::stream_answer(runtime, auth, requests, std::move(call)));
    return result ? "ok" : result.error().kind;
  }

  // Null until the stream has registered its stop under this id. The lookup takes requests->mutex
  // because the stream thread writes the map.
  std::shared_ptr<ai::StreamStop> registered(const std::string& id) {
    std::lock_guard lock(requests->mutex);
    auto it = requests->cancels.find(id);
    return it == requests->cancels.end() ? nullptr : it->second;
  }
};

// User plus system CPU time of the whole process, so the provider's threads are counted too.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The provider stamps just after the headers and before the first event's write. Only the first
// message's arrival is kept. The stamp crosses threads as an atomic count and is rebuilt into a
// time_point after answer returns.
void first_event_latency(Bench& b, int streams) {
  std::atomic<Clock::time_point::rep> written{0};
  b.provider.script([&](int fd) {
    if (!Provider::start_stream(fd)) return;
    written = Clock::now().time_since_epoch().count();
    write_all(fd, "data: {\"type\":\"delta\",\"text\":\"Hi\"}\n\n");
  });
  std::vector<double> added;
  for (int i = 0; i < streams; ++i) {
    Clock::time_point arrived{};
    b.answer("first", [&](const base::Value&) {
      if (arrived == Clock::time_point{}) arrived = Clock::now();
    });
    added.push_back(ms(arrived - Clock::time_point(Clock::duration(written.load()))));
  }
  std::printf("first event, added latency over %d streams: median %.3f ms, p99 %.3f ms\n", streams,
              percentile(added, 0.5), percentile(added, 0.99));
}

void many_small_events(Bench& b) {
  constexpr int EVENTS = 10000;
  std::atomic<Clock::time_point::rep> last_written{0};
  b.provider.script([&](int fd) {
    if (!Provider::start_stream(fd)) return;
    for (int i = 0; i < EVENTS; ++i) {
      const std::string event =
          "data: {\"type\":\"delta\",\"i\":" + std::to_string(i) + ",\"text\":\"word \"}\n\n";
      // The stamp is taken just before the last event's write, so the figure covers that event's
      // way through the stream alone.
      if (i == EVENTS - 1) last_written = Clock::now().time_since_epoch().count();
      if (!write_all(fd, event)) return;
    }
  });
  int count = 0;
  Clock::time_point last_arrived{};
  const double cpu_before = cpu_seconds();
  const auto wall_before = Clock::now();
  b.answer("many", [&](const base::Value&) {
    ++count;
    last_arrived = Clock::now();
  });
  const double cpu = cpu_seconds() - cpu_before;
  const double wall = ms(Clock::now() - wall_before);
  std::printf(
      "%d small events: %d arrived, the last %.3f ms after its write; %.1f ms in all, "
      "CPU %.2f us per event (provider included)\n",
      EVENTS, count, ms(last_arrived - Clock::time_point(Clock::duration(last_written.load()))),
      wall, cpu * 1e6 / EVENTS);
}

void one_large_event(Bench& b) {
  // The event is 7 bytes of "data: \"" plus SIZE - 10 letters plus 3 closing bytes, exactly 4 MiB.
  constexpr std::size_t SIZE = 4u << 20;
  const std::string event = "data: \"" + std::string(SIZE - 10, 'a') + "\"\n\n";
  for (std::size_t piece : {std::size_t{1024}, event.size()}) {
    std::atomic<Clock::time_point::rep> last_written{0};
    // The event is captured by reference, which holds because it outlives both scripts. The piece
    // is captured by value.
    b.provider.script([&, piece](int fd) {
      if (!Provider::start_stream(fd)) return;
      for (std::size_t at = 0; at < event.size(); at += piece) {
        const std::size_t n = std::min(piece, event.size() - at);
        if (at + n == event.size()) last_written = Clock::now().time_since_epoch().count();
        if (!write_all(fd, std::string_view(event).substr(at, n))) return;
      }
    });
    std::vector<double> after;
    for (int run = 0; run < 10; ++run) {
      Clock::time_point arrived{};
      b.answer("large", [&](const base::Value&) { arrived = Clock::now(); });
      after.push_back(ms(arrived - Clock::time_point(Clock::duration(last_written.load()))));
    }
    std::printf("4 MiB event in %s: arrives %.3f ms (median of 10) after the last write\n",
                piece == 1024 ? "1 KiB chunks" : "one write", percentile(after, 0.5));
  }
  // Feeds the same bytes straight to an SseSplitter with no network. substr clamps the last piece
  // at the end, and anything other than exactly one event is reported.
  for (std::size_t piece : {std::size_t{1024}, event.size()}) {
    std::vector<double> took;
    for (int run = 0; run < 10; ++run) {
      ai::SseSplitter splitter;
      std::size_t events = 0;
      const auto start = Clock::now();
      for (std::size_t at = 0; at < event.size(); at += piece) {
        splitter.append(std::string_view(event).substr(at, piece),
                        [&](std::string_view) { ++events; });
      }
      took.push_back(ms(Clock::now() - start));
      if (events != 1) std::printf("splitter: %zu events\n", events);
    }
    std::printf("splitter alone, 4 MiB event in %s: %.3f ms (median of 10)\n",
                piece == 1024 ? "1 KiB chunks" : "one piece", percentile(took, 0.5));
  }
}

// Before the headers, the provider writes nothing and a side thread waits for the stop to be
// registered, then stops it. Between events, the provider writes one event and the first message
// starts the stopping thread. The stop time is stamped just before stop(), so stop() itself is
// counted.
void cancels(Bench& b, int runs) {
  for (bool before_headers : {true, false}) {
    b.provider.script([before_headers](int fd) {
      if (!before_headers) {
        if (!Provider::start_stream(fd)) return;
        write_all(fd, "data: 1\n\n");
      }
      // Holds the answer open until the client goes away.
      char c;
      while (::recv(fd, &c, 1, 0) > 0) {
      }
    });
    std::vector<double> took;
    for (int i = 0; i < runs; ++i) {
      std::promise<Clock::time_point> stopped;
      auto stopped_at = stopped.get_future();
      std::thread canceller;
      if (before_headers) {
        canceller = std::thread([&] {
          std::shared_ptr<ai::StreamStop> stop;
          while (!(stop = b.registered("cancel"))) std::this_thread::sleep_for(100us);
          std::this_thread::sleep_for(5ms);  // the request is out
          stopped.set_value(Clock::now());
          stop->stop();
        });
      }
      bool once = false;
      const std::string kind = b.answer("cancel", [&](const base::Value&) {
        // once keeps the between-events case to a single stopping thread per run. The
        // before-headers case already started its thread.
        if (before_headers || once) return;
        once = true;
        canceller = std::thread([&] {
          auto stop = b.registered("cancel");
          stopped.set_value(Clock::now());
          stop->stop();
        });
      });
      const auto answered = Clock::now();
      // Joined only after answer returns, because in the between-events case the thread is created
      // inside the message callback.
      canceller.join();
      if (kind != "cancelled") std::printf("cancel run %d answered %s\n", i, kind.c_str());
      took.push_back(ms(answered - stopped_at.get()));
    }
    std::printf("stop %s: answered after p50 %.3f ms, p99 %.3f ms (%d runs)\n",
                before_headers ? "before the headers" : "between events", percentile(took, 0.5),
                percentile(took, 0.99), runs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int streams = 200;
  int cancel_runs = 100;
  // Options are read in pairs, so unknown names are skipped with their value and a trailing lone
  // argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--streams") streams = std::atoi(argv[i + 1]);
    if (arg == "--cancels") cancel_runs = std::atoi(argv[i + 1]);
  }
  // All four measurements share one Bench and provider, each setting its own script before
  // streaming.
  Bench bench;
  first_event_latency(bench, streams);
  many_small_events(bench);
  one_large_event(bench);
  cancels(bench, cancel_runs);
  return 0;
}
