#include "tests/support/fake_server.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace quorvane::test {
namespace {

// ASCII-only case folding, enough for header names.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// cpp-httplib files the peer's addresses among the request headers; they were never sent.
bool is_pseudo_header(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

LoggedRequest to_logged(const httplib::Request& req) {
  LoggedRequest logged;
  logged.method = req.method;
  // The target keeps the query, so splitting at the first '?' gives path and query; the path alone
  // is used when no target was recorded.
  const std::string_view target = req.target.empty() ? std::string_view(req.path) : req.target;
  const std::size_t question = target.find('?');
  logged.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) logged.query = std::string(target.substr(question + 1));
  for (const auto& [name, value] : req.headers) {
    if (!is_pseudo_header(name)) logged.headers.emplace_back(name, value);
  }
  logged.body = req.body;
  return logged;
}

}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // When a header was sent more than once, the first one wins.
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

struct FakeServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = -1;

  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, std::function<Reply(const LoggedRequest&)>> routes;
  std::vector<LoggedRequest> log;
  std::function<void(const LoggedRequest&)> unscripted;

  // Sleeps for `d` unless the server stops first; false when it stopped.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // With a predicate, wait_for answers the flag's value, so true here means the time ran out
    // without a stop.
    return !stopped_cv.wait_for(lock, d, [&] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest logged = to_logged(req);
    std::function<Reply(const LoggedRequest&)> handler;
    std::function<void(const LoggedRequest&)> observe_unscripted;
    {
      std::lock_guard lock(mutex);
      log.push_back(logged);
      // Only exact matches count; a HEAD with no route of its own borrows the GET route for the
      // same path.
      auto it = routes.find({logged.method, logged.path});
      if (it == routes.end() && logged.method == "HEAD") it = routes.find({"GET", logged.path});
      if (it != routes.end()) handler = it->second;
      if (!handler) observe_unscripted = unscripted;
    }
    Reply reply;
    if (handler) {
      // Handler and observer run outside the mutex, so they may call on(), requests() or
      // clear_log() without deadlocking.
      reply = handler(logged);
    } else {
      reply.status = 404;
      reply.content_type = "text/plain";
      if (observe_unscripted) observe_unscripted(logged);
    }
    // If the server stops during the delay, handle returns with the response left as it was.
    if (reply.delay.count() > 0 && !wait(reply.delay)) return;

    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (!reply.chunks.empty()) {
      res.set_chunked_content_provider(
          reply.content_type,
          [this, chunks = std::move(reply.chunks), next = std::size_t{0}, pause = reply.chunk_delay,
           break_off = reply.break_off](std::size_t, httplib::DataSink& sink) mutable {
            if (next == chunks.size()) {
              // break_off ends the provider with false instead of done(), so the body stops
              // without its closing chunk.
              if (break_off) return false;
              sink.done();
              return true;
            }
            // The pause falls only between pieces, never before the first, and a stop during it
            // abandons the body.
            if (next > 0 && pause.count() > 0 && !wait(pause)) return false;
            const auto& piece = chunks[next++];
            // An empty chunk would end the body.
            return piece.empty() || sink.write(piece.data(), piece.size());
          });
      return;
    }
    // chunk_size 0 sends the body whole with its length; any other size cuts it, so 100 bytes at
    // size 64 go out as 64, then 36, then done.
    if (reply.chunk_size == 0) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    res.set_chunked_content_provider(
        reply.content_type,
        [this, body = std::move(reply.body), size = reply.chunk_size, pause = reply.chunk_delay](
            std::size_t offset, httplib::DataSink& sink) {
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          if (offset > 0 && pause.count() > 0 && !wait(pause)) return false;
          const std::size_t n = std::min(size, body.size() - offset);
          return sink.write(body.data() + offset, n);
        });
  }
};

FakeServer::FakeServer(int port) : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  const auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  // One catch-all pattern per method, so all routing is left to handle.
  const char* any = R"(.*)";
  impl->server.Get(any, handler);
  impl->server.Post(any, handler);
  impl->server.Put(any, handler);
  impl->server.Patch(any, handler);
  impl->server.Delete(any, handler);
  impl->server.Options(any, handler);

  // Each answer goes out in more than one write; without this the second waits for the client's
  // delayed acknowledgement of the first, some 40 ms per request.
  impl->server.set_tcp_nodelay(true);
  if (port == 0) {
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
  } else {
    impl->port = impl->server.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (impl->port <= 0) {
    // errno is read at once, before fprintf can change it.
    const int error = errno;
    // One line that names the address, and a plain failure: the demo's script reads the line and
    // moves on to another port.
    if (port == 0) {
      std::fprintf(stderr, "fake server: cannot listen on a free port of 127.0.0.1: %s\n",
                   std::strerror(error));
    } else {
      std::fprintf(stderr, "fake server: cannot listen on 127.0.0.1:%d: %s\n", port,
                   std::strerror(error));
    }
    std::fflush(stderr);
    // _Exit skips destructors and need not flush streams, so stderr is flushed just before it.
    std::_Exit(1);
  }
  // The port is already bound, so base_url is usable as soon as the constructor returns.
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs, so wait for it before handing out the
  // server; connections made meanwhile queue in the listen backlog.
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  {
    std::lock_guard lock(impl_->mutex);
    // The flag is set under the mutex before the notify, so a handler about to wait sees it
    // instead of missing the wake-up.
    impl_->stopping = true;
  }
  impl_->stopped_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeServer::port() const {
  return impl_->port;
}

std::string FakeServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeServer::on(std::string method, std::string path,
                    std::function<Reply(const LoggedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeServer::on(std::string method, std::string path, Reply fixed) {
  // Each request gets its own copy of the fixed reply.
  on(std::move(method), std::move(path),
     [fixed = std::move(fixed)](const LoggedRequest&) { return fixed; });
}

std::vector<LoggedRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy taken under the lock, so callers can read it while requests keep arriving.
  return impl_->log;
}

void FakeServer::on_unscripted(std::function<void(const LoggedRequest&)> observe) {
  std::lock_guard lock(impl_->mutex);
  impl_->unscripted = std::move(observe);
}

void FakeServer::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace quorvane::test
