// One running instance per identifier. The first process holds a lock file and listens on a
// Unix socket beside it; a later start connects, sends its arguments and working directory and
// waits for the running instance to acknowledge them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lornavi::framework::gtk {

// The per-user folder for the socket: $XDG_RUNTIME_DIR, or /tmp/<uid> (created private).
std::filesystem::path default_runtime_dir();

// The hand-over message: a little-endian u32 count of arguments, then the working directory and
// each argument as a little-endian u32 length followed by its bytes.
inline constexpr std::size_t kMaxHandOverBytes = 1 << 20;
inline constexpr std::uint32_t kMaxHandOverArgs = 4096;

std::string encode_hand_over(const std::vector<std::string>& args, const std::string& cwd);

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};
// Decodes a complete message; none when it is malformed or has bytes left over.
std::optional<HandOver> decode_hand_over(std::string_view bytes);

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // `handler` runs on the default main context's thread for every accepted hand-over.
  SingleInstance(std::filesystem::path dir, std::string identifier, Handler handler);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  enum class Role { first, second };

  // Becomes the listening instance (first), or hands `args` and `cwd` to the running one and
  // waits at most `timeout` for its acknowledgement (second; whether it answered in time is
  // `handed_over()`). When the folder cannot be used at all, acts as the first.
  Role acquire(const std::vector<std::string>& args, const std::string& cwd,
               std::chrono::milliseconds timeout);

  bool handed_over() const { return handed_over_; }
  std::filesystem::path socket_path() const;

 private:
  struct Listener;
  std::filesystem::path dir_;
  std::string identifier_;
  Handler handler_;
  int lock_fd_ = -1;
  bool handed_over_ = false;
  std::unique_ptr<Listener> listener_;
};

}  // namespace lornavi::framework::gtk
