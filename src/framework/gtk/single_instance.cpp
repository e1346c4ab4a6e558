/*
 * Keeps one running process per identifier through a lock file and a Unix stream socket in a
 * private per-user folder. In acquire, the process that wins an exclusive flock unlinks any stale
 * socket, binds, listens and leaves a Listener watching the socket on the default GLib main
 * context. A process that loses encodes its arguments and working directory, puts the body's u32
 * length in front, sends it and waits for a single 'A' byte. The listener buffers each connection
 * until its frame is complete, decodes it, sends the acknowledgement, closes the connection and
 * only then calls the handler. Every integer on the wire is a little-endian u32.
 */
#include "framework/gtk/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace lornavi::framework::gtk {

namespace {

using Clock = std::chrono::steady_clock;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Consumes four bytes only on success; with fewer than four left, `in` is untouched and the result
// is none.
std::optional<std::uint32_t> get_u32(std::string_view& in) {
  if (in.size() < 4)
    return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return v;
}

// The declared length is checked against what is left, so a length of 1000 with three bytes
// remaining fails instead of reading past the end.
std::optional<std::string> get_string(std::string_view& in) {
  auto len = get_u32(in);
  if (!len || *len > in.size())
    return std::nullopt;
  std::string s(in.substr(0, *len));
  in.remove_prefix(*len);
  return s;
}

// A folder we may put a socket into: ours, a real directory, not writable by others.
bool private_dir_ok(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat rather than stat, so a symbolic link fails S_ISDIR; the 0022 mask rejects group- or
  // world-writable folders, so an owner-only 0700 folder passes.
  if (lstat(dir.c_str(), &st) != 0)
    return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0022) == 0;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// True on any reported event, including an error or hang-up, so the following send or read decides
// the outcome; false on timeout or on a poll failure other than EINTR.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, remaining_ms(deadline));
    if (r > 0)
      return true;
    if (r == 0)
      return false;
    if (errno != EINTR)
      return false;
  }
}

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The path must be strictly shorter than sun_path so that the zeroed last byte stays the
  // terminating NUL.
  if (p.size() >= sizeof addr.sun_path)
    return false;
  std::memcpy(addr.sun_path, p.data(), p.size());
  return true;
}

}  // namespace

std::filesystem::path default_runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg == '/') {
    std::filesystem::path dir(xdg);
    if (private_dir_ok(dir))
      return dir;
  }
  // This fallback is not checked here; acquire checks it with private_dir_ok and acts as the first
  // when it fails.
  std::filesystem::path dir = std::filesystem::path("/tmp") / std::to_string(getuid());
  mkdir(dir.c_str(), 0700);  // an existing folder is checked before use
  return dir;
}

// Sizes are not capped here; acquire compares the result with kMaxHandOverBytes. For args {"/p",
// "x"} and cwd "/" the body is 4 + (4+1) + (4+2) + (4+1) = 20 bytes.
std::string encode_hand_over(const std::vector<std::string>& args, const std::string& cwd) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(args.size()));
  put_u32(out, static_cast<std::uint32_t>(cwd.size()));
  out += cwd;
  for (const auto& a : args) {
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  return out;
}

std::optional<HandOver> decode_hand_over(std::string_view in) {
  if (in.size() > kMaxHandOverBytes)
    return std::nullopt;
  auto count = get_u32(in);
  if (!count || *count > kMaxHandOverArgs)
    return std::nullopt;
  HandOver h;
  auto cwd = get_string(in);
  if (!cwd)
    return std::nullopt;
  h.cwd = std::move(*cwd);
  h.args.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto a = get_string(in);
    if (!a)
      return std::nullopt;
    h.args.push_back(std::move(*a));
  }
  if (!in.empty())
    return std::nullopt;
  return h;
}

// The listening side: a watch on the listening socket and one per connection, all on the
// default main context. A connection that does not complete its message within a few seconds,
// or sends too much, is dropped without reaching the handler.
struct SingleInstance::Listener {
  // Per-connection state, keyed by descriptor in `conns`; `watch` and `timer` are GLib source ids,
  // set to zero once removed or about to remove themselves.
  struct Conn {
    int fd = -1;
    std::string buf;
    guint watch = 0;
    guint timer = 0;
  };

  SingleInstance::Handler* handler = nullptr;
  int fd = -1;
  guint watch = 0;
  std::filesystem::path path;
  std::map<int, Conn> conns;

  // Sources are removed before descriptors are closed so that no callback fires on a closed
  // descriptor; the socket file is unlinked only when this listener bound it.
  ~Listener() {
    for (auto& [cfd, c] : conns) {
      if (c.watch != 0)
        g_source_remove(c.watch);
      if (c.timer != 0)
        g_source_remove(c.timer);
      close(cfd);
    }
    if (watch != 0)
      g_source_remove(watch);
    if (fd >= 0) {
      close(fd);
      unlink(path.c_str());
    }
  }

  struct ConnKey {
    Listener* self;
    int fd;
  };

  static void free_key(gpointer p) { std::unique_ptr<ConnKey> owned(static_cast<ConnKey*>(p)); }

  // Removing both sources frees both ConnKeys through free_key; a caller running inside one of
  // these sources zeroes that id first, so drop does not remove the source that is dispatching.
  void drop(int cfd) {
    auto it = conns.find(cfd);
    if (it == conns.end())
      return;
    if (it->second.watch != 0)
      g_source_remove(it->second.watch);
    if (it->second.timer != 0)
      g_source_remove(it->second.timer);
    close(cfd);
    conns.erase(it);
  }

  static gboolean on_accept(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    for (;;) {
      // The listening socket is non-blocking, so this accepts every pending connection and stops
      // when none is left.
      int cfd = accept4(self->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (cfd < 0)
        break;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (getsockopt(cfd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        close(cfd);
        continue;
      }
      Conn& c = self->conns[cfd];
      c.fd = cfd;
      // ConnKey lives in the GSource's user data and is freed with it.
      c.watch =
          g_unix_fd_add_full(G_PRIORITY_DEFAULT, cfd, G_IO_IN, &Listener::on_readable,
                             std::make_unique<ConnKey>(ConnKey{self, cfd}).release(), &free_key);
      c.timer =
          g_timeout_add_full(G_PRIORITY_DEFAULT, 5000, &Listener::on_timeout,
                             std::make_unique<ConnKey>(ConnKey{self, cfd}).release(), &free_key);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_timeout(gpointer data) {
    auto* key = static_cast<ConnKey*>(data);
    auto it = key->self->conns.find(key->fd);
    if (it != key->self->conns.end()) {
      it->second.timer = 0;  // this source ends by returning REMOVE
      key->self->drop(key->fd);
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint cfd, GIOCondition, gpointer data) {
    auto* key = static_cast<ConnKey*>(data);
    Listener* self = key->self;
    auto it = self->conns.find(cfd);
    if (it == self->conns.end())
      return G_SOURCE_REMOVE;
    Conn& c = it->second;
    char chunk[4096];
    for (;;) {
      ssize_t n = read(cfd, chunk, sizeof chunk);
      if (n > 0) {
        c.buf.append(chunk, static_cast<std::size_t>(n));
        // The cap is the body limit plus the 4-byte length prefix; going over it stops reading and
        // goes to finish, which rejects the frame by its size.
        if (c.buf.size() > kMaxHandOverBytes + 4)
          break;
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return continue_or_finish(self, c);
      break;  // end of stream or error
    }
    // End of stream, a read error and overflow all judge the buffer as it stands, so a truncated
    // frame is rejected here.
    return self->finish(c);
  }

  // Keeps reading while the frame is incomplete; handles it once complete.
  static gboolean continue_or_finish(Listener* self, Conn& c) {
    // Example: a prefix of 20 followed by 20 body bytes is finished; with only 10 body bytes it
    // keeps waiting; a prefix above kMaxHandOverBytes is finished and rejected at once.
    std::string_view in(c.buf);
    auto total = get_u32(in);
    if (!total)
      return G_SOURCE_CONTINUE;
    if (*total > kMaxHandOverBytes)
      return self->finish(c);
    if (in.size() < *total)
      return G_SOURCE_CONTINUE;
    return self->finish(c);
  }

  gboolean finish(Conn& c) {
    int cfd = c.fd;
    std::string_view in(c.buf);
    auto total = get_u32(in);
    std::optional<HandOver> message;
    // The body must be exactly the announced length; missing or extra bytes leave `message` empty,
    // and the peer sees the socket close with no acknowledgement.
    if (total && *total <= kMaxHandOverBytes && in.size() == *total)
      message = decode_hand_over(in);
    c.watch = 0;  // this source ends by returning REMOVE
    if (message) {
      // Acknowledge first: the second process may end as soon as it is told.
      const char ack = 'A';
      (void)!write(cfd, &ack, 1);
    }
    // The connection is closed and forgotten before the handler runs; `c` is invalid from here on,
    // which is why its descriptor was copied first.
    drop(cfd);
    if (message && handler != nullptr && *handler)
      (*handler)(std::move(message->args), std::move(message->cwd));
    return G_SOURCE_REMOVE;
  }
};

SingleInstance::SingleInstance(std::filesystem::path dir, std::string identifier, Handler handler)
    : dir_(std::move(dir)), identifier_(std::move(identifier)), handler_(std::move(handler)) {}

// The listener goes first so the socket file is unlinked while the lock is still held; closing the
// lock descriptor then releases the flock.
SingleInstance::~SingleInstance() {
  listener_.reset();
  if (lock_fd_ >= 0)
    close(lock_fd_);
}

std::filesystem::path SingleInstance::socket_path() const {
  return dir_ / (identifier_ + ".sock");
}

SingleInstance::Role SingleInstance::acquire(const std::vector<std::string>& args,
                                             const std::string& cwd,
                                             std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // An unusable folder, an overlong socket path or an unopenable lock file each return first with
  // no lock and no listener, so a later start cannot find this process.
  if (!private_dir_ok(dir_))
    return Role::first;
  const std::filesystem::path lock_path = dir_ / (identifier_ + ".lock");
  sockaddr_un addr{};
  if (!make_address(socket_path(), addr))
    return Role::first;

  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0)
    return Role::first;
  if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    // First: whatever socket is left belongs to an instance that has ended.
    lock_fd_ = lock_fd;
    unlink(socket_path().c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // From here a failure keeps the lock but has no listener, so later starts become second and
    // time out waiting for an answer.
    if (fd < 0)
      return Role::first;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
      close(fd);
      return Role::first;
    }
    listener_ = std::make_unique<Listener>();
    listener_->handler = &handler_;
    listener_->fd = fd;
    listener_->path = socket_path();
    listener_->watch = g_unix_fd_add(fd, G_IO_IN, &Listener::on_accept, listener_.get());
    return Role::first;
  }
  close(lock_fd);

  // Second: the running instance may hold the lock a moment before it listens.
  std::string body = encode_hand_over(args, cwd);
  if (body.size() > kMaxHandOverBytes)
    return Role::second;
  std::string frame;
  put_u32(frame, static_cast<std::uint32_t>(body.size()));
  frame += body;
  // Only a failed connect repeats, every 50 ms until the deadline; every other path returns
  // second.
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return Role::second;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      if (remaining_ms(deadline) == 0)
        return Role::second;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::size_t sent = 0;
    while (sent < frame.size()) {
      if (!wait_fd(fd, POLLOUT, deadline))
        break;
      // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT keeps each
      // send inside the deadline that wait_fd enforces.
      ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (n <= 0)
        break;
      sent += static_cast<std::size_t>(n);
    }
    // If the listener closes without acknowledging, read returns 0; that, like no answer before
    // the deadline, leaves handed_over_ false.
    if (sent == frame.size() && wait_fd(fd, POLLIN, deadline)) {
      char ack = 0;
      handed_over_ = read(fd, &ack, 1) == 1 && ack == 'A';
    }
    close(fd);
    return Role::second;
  }
}

}  // namespace lornavi::framework::gtk
