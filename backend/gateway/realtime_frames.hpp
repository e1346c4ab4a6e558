// Websocket frames of the realtime sessions after the opening handshake. The gateway writes its
// own frames so that one change becomes one frame (header and text) shared by every socket that
// receives it, and so that the frames queued on a socket leave in one write; it reads the
// clients' frames (always masked) with the same rules as any websocket server: control frames
// answered in order with the data, messages of fragments put together, a size limit per message.
#pragma once

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lornavi::gateway {

enum class WsOpcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

// Close codes the gateway sends.
inline constexpr std::uint16_t kWsCloseNormal = 1000;
inline constexpr std::uint16_t kWsCloseProtocolError = 1002;
inline constexpr std::uint16_t kWsCloseUnsupportedData = 1003;
inline constexpr std::uint16_t kWsClosePolicyViolation = 1008;
inline constexpr std::uint16_t kWsCloseTooBig = 1009;

// The length of a frame's head (up to the mask key) and of its payload, read from the `avail`
// bytes at `p`; none while the head has not fully arrived.
struct WsFrameLength {
  std::size_t head;
  std::uint64_t payload;
};
std::optional<WsFrameLength> ws_frame_length(const unsigned char* p, std::size_t avail);

// One whole server frame (final, never masked) carrying `payload`.
std::string encode_ws_frame(WsOpcode opcode, std::string_view payload);
// A close frame with its status code.
std::string encode_ws_close(std::uint16_t code);

// The frames waiting to leave one socket, in order, each kept alive (frames are shared between
// sockets) until the kernel has taken all of it. A write may take part of a frame; the rest
// leaves first with the next write.
class WsOutQueue {
 public:
  using Frame = std::shared_ptr<const std::string>;

  void push(Frame frame) { frames_.push_back(std::move(frame)); }
  std::size_t size() const { return frames_.size() - head_; }
  bool empty() const { return head_ == frames_.size(); }
  // True while the first frame has been written in part.
  bool started() const { return offset_ > 0; }
  void clear();
  // The unwritten bytes of at most `max_frames` frames from the front, for one gathered write
  // (`out` is replaced).
  void gather(std::vector<boost::asio::const_buffer>& out, std::size_t max_frames) const;
  // Drops the `written` bytes the kernel took from the front.
  void consume(std::size_t written);

 private:
  // Frames before head_ are written (their room is reused); the one at head_ has its first
  // offset_ bytes written.
  std::vector<Frame> frames_;
  std::size_t head_ = 0;
  std::size_t offset_ = 0;
};

// A complete message from the client: text or binary (fragments joined), or a control frame.
struct WsMessage {
  WsOpcode opcode = WsOpcode::text;
  std::string payload;
};

enum class WsReadError {
  protocol,   // reserved bits, unknown opcode, an unmasked frame, a stray continuation, ...
  too_large,  // a message over the limit (known from its frame header, before it is read)
};

// Assembles client messages from the bytes received, however they were split by the network.
class WsReader {
 public:
  explicit WsReader(std::size_t max_message) : max_message_(max_message) {}

  void feed(std::string_view bytes) { in_.append(bytes); }
  // The next complete message; nothing while more bytes are needed; or the fault that ends the
  // connection (after which the reader is not used again).
  std::expected<std::optional<WsMessage>, WsReadError> next();

 private:
  std::size_t max_message_;
  std::string in_;
  std::size_t pos_ = 0;
  // A text or binary message whose final fragment has not come yet.
  std::optional<WsOpcode> partial_opcode_;
  std::string partial_;
};

}  // namespace lornavi::gateway
