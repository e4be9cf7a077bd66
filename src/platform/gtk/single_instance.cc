/*
 * Keeps one running instance per user with an flock on a lock file and a Unix socket beside it.
 * acquire picks the folder and tries the lock without blocking. On success it binds and listens on
 * the socket, then hands the lock, listening and wake descriptors to the guard. When the lock is
 * already held, the guard keeps only the lock descriptor and is not primary. That later process
 * calls hand_over, which connects, checks the peer's uid, sends one line and waits for a one-line
 * acknowledgement. The primary calls listen, whose thread polls the socket and an eventfd; the
 * destructor signals the eventfd and joins before closing anything.
 */
#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quorvane::platform {

namespace {

// Both messages end in a newline because read_line stops there; the hand-over is 16 bytes, inside
// accept_loop's 64-byte limit, and the acknowledgement 3, inside hand_over's 16.
constexpr std::string_view HAND_OVER_MESSAGE = "second-instance\n";
constexpr std::string_view ACK_MESSAGE = "ok\n";

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Owns one descriptor and closes it on scope exit; release gives it up and leaves -1. acquire
// relies on this to close whatever it opened when a step fails and returns early.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// lstat does not follow a symlink, so a link fails S_ISDIR. The owner must be the caller's uid
// with no group or other bits: 0700 passes, 0755 fails.
bool is_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// sun_path must hold the path plus its NUL, hence >=: a path as long as the array is refused, and
// the copy takes size()+1 bytes.
std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto& text = path.native();
  if (text.size() >= sizeof(addr.sun_path)) {
    return std::unexpected("socket path too long: " + text);
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// Splits milliseconds into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
void set_timeout(int fd, int option, std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = ms.count() / 1000;
  tv.tv_usec = (ms.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

// send may take fewer bytes than asked, so the rest loops. MSG_NOSIGNAL turns a closed peer into
// an error instead of SIGPIPE; a zero-byte send also fails.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to and including the first line end, at most `limit` bytes.
std::string read_line(int fd, std::size_t limit) {
  std::string line;
  char c = 0;
  // One byte per recv, so nothing past the newline is taken. EOF, timeout or error returns what
  // arrived, and callers compare the whole line, so a partial line never matches.
  while (line.size() < limit) {
    auto n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

}  // namespace

std::expected<std::filesystem::path, std::string> guard_dir(std::string_view identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    if (is_private_dir(runtime)) return std::filesystem::path(runtime);
  }
  std::filesystem::path dir =
      std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid()));
  // EEXIST is accepted since the folder may remain from an earlier run; the next check still
  // refuses it unless it is private and not a link.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errno_text("cannot create " + dir.string()));
  }
  if (!is_private_dir(dir)) return std::unexpected(dir.string() + " is not a private folder");
  return dir;
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(
    std::string_view identifier, std::optional<std::filesystem::path> dir) {
  if (!dir) {
    auto found = guard_dir(identifier);
    if (!found) return std::unexpected(found.error());
    dir = *found;
  }
  auto guard = std::make_unique<SingleInstance>(Key{});
  guard->socket_path_ = *dir / (std::string(identifier) + ".sock");
  const auto lock_path = *dir / (std::string(identifier) + ".lock");
  // Close-on-exec: a restart execs a fresh process that must be able to take the lock again.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(errno_text("cannot open " + lock_path.string()));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      // The lock descriptor is kept but listen_fd_ stays -1, so primary() is false and the
      // destructor leaves the running instance's socket alone.
      guard->lock_fd_ = lock.release();
      return guard;  // another instance runs
    }
    return std::unexpected(errno_text("cannot lock " + lock_path.string()));
  }

  auto addr = socket_address(guard->socket_path_);
  if (!addr) return std::unexpected(addr.error());
  // Whatever socket is there belongs to an instance that has ended: we hold the lock.
  ::unlink(guard->socket_path_.c_str());
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return std::unexpected(errno_text("socket"));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    return std::unexpected(errno_text("cannot bind " + guard->socket_path_.string()));
  }
  ::chmod(guard->socket_path_.c_str(), 0600);
  if (::listen(sock.get(), 8) != 0) return std::unexpected(errno_text("listen"));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return std::unexpected(errno_text("eventfd"));
  // Descriptors move into the guard only after every step succeeded; any earlier failure closes
  // them through Fd.
  guard->lock_fd_ = lock.release();
  guard->listen_fd_ = sock.release();
  guard->wake_fd_ = wake.release();
  return guard;
}

// The thread is woken through the eventfd and joined before the descriptors it polls are closed.
SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof(one));
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::expected<void, std::string> SingleInstance::hand_over() {
  auto addr = socket_address(socket_path_);
  if (!addr) return std::unexpected(addr.error());
  // The running instance may hold the lock a moment before its socket listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return std::unexpected(errno_text("socket"));
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      if (!peer_is_same_user(sock.get())) {
        return std::unexpected("the running instance belongs to another user");
      }
      set_timeout(sock.get(), SO_SNDTIMEO, std::chrono::seconds(5));
      // The running instance answers once its windows exist; its start-up may still be under way.
      set_timeout(sock.get(), SO_RCVTIMEO, std::chrono::seconds(20));
      if (!write_all(sock.get(), HAND_OVER_MESSAGE)) return std::unexpected(errno_text("send"));
      if (read_line(sock.get(), 16) != ACK_MESSAGE) {
        return std::unexpected("the running instance did not answer");
      }
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(errno_text("cannot reach the running instance"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void SingleInstance::listen(std::function<void()> on_second) {
  if (!primary() || thread_.joinable()) return;
  on_second_ = std::move(on_second);
  thread_ = std::thread([this] { accept_loop(); });
}

void SingleInstance::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    // Every continue below drops client, closing the connection without an answer; any event on
    // the eventfd above ends the loop even with a connection waiting.
    Fd client(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) continue;
    if (!peer_is_same_user(client.get())) continue;
    // A peer that connects and sends nothing must not hold the guard up for long.
    set_timeout(client.get(), SO_RCVTIMEO, std::chrono::seconds(2));
    set_timeout(client.get(), SO_SNDTIMEO, std::chrono::seconds(2));
    if (read_line(client.get(), 64) != HAND_OVER_MESSAGE) continue;
    // The callback runs before the acknowledgement is sent, so hand_over returns only after
    // on_second has finished.
    if (on_second_) on_second_();
    write_all(client.get(), ACK_MESSAGE);
  }
}

}  // namespace quorvane::platform
