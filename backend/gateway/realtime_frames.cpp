/*
 * Builds the server's websocket frames, reads the length fields of a frame header, assembles
 * client messages from received bytes in WsReader, and drains shared outgoing frames in
 * WsOutQueue. WsReader::next parses frames from pos_ onward in the buffered input and returns one
 * message per call. It compacts the buffer only when it runs out of complete frames. WsOutQueue
 * keeps written frames before head_ and a byte offset into the head frame. gather hands out
 * buffers that consume later releases.
 */
#include "backend/gateway/realtime_frames.hpp"

#include <algorithm>

namespace lornavi::gateway {

std::string encode_ws_frame(WsOpcode opcode, std::string_view payload) {
  std::string out;
  // The head is at most 10 bytes (two plus an eight-byte length), and a server frame carries no
  // mask key.
  out.reserve(payload.size() + 10);
  // The FIN bit is always set, so a frame built here is never fragmented.
  out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  const std::uint64_t n = payload.size();
  // The shortest length form is used: 300 bytes, for example, become 126 followed by 0x01 0x2C.
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  out.append(payload);
  return out;
}

std::optional<WsFrameLength> ws_frame_length(const unsigned char* p, std::size_t avail) {
  if (avail < 2)
    return std::nullopt;
  // The low seven bits hold the length or the marker 126 or 127; the mask bit is ignored, and the
  // head reported does not include the mask key.
  const std::uint64_t len = p[1] & 0x7F;
  if (len < 126)
    return WsFrameLength{2, len};
  if (len == 126) {
    if (avail < 4)
      return std::nullopt;
    return WsFrameLength{4, (std::uint64_t{p[2]} << 8) | p[3]};
  }
  if (avail < 10)
    return std::nullopt;
  // An eight-byte big-endian length, taken as it stands.
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i)
    n = (n << 8) | p[2 + i];
  return WsFrameLength{10, n};
}

std::string encode_ws_close(std::uint16_t code) {
  // Big-endian: 1009 is 0x03F1, so the bytes are 0x03 then 0xF1.
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return encode_ws_frame(WsOpcode::close, std::string_view(payload, 2));
}

std::expected<std::optional<WsMessage>, WsReadError> WsReader::next() {
  for (;;) {
    // Bytes before pos_ are already consumed but stay in in_ until the loop runs out of complete
    // frames.
    const auto* p = reinterpret_cast<const unsigned char*>(in_.data()) + pos_;
    const std::size_t avail = in_.size() - pos_;
    if (avail < 2)
      break;
    const bool fin = (p[0] & 0x80) != 0;
    const unsigned op = p[0] & 0x0F;
    if ((p[0] & 0x70) != 0)  // no extension was negotiated
      return std::unexpected(WsReadError::protocol);
    if (op != 0x0 && op != 0x1 && op != 0x2 && op != 0x8 && op != 0x9 && op != 0xA)
      return std::unexpected(WsReadError::protocol);
    if ((p[1] & 0x80) == 0)  // clients must mask every frame
      return std::unexpected(WsReadError::protocol);
    const bool control = op >= 0x8;
    const auto length = ws_frame_length(p, avail);
    if (!length)
      break;
    const std::size_t header = length->head;
    const std::uint64_t len = length->payload;
    // Control frames must be final and carry at most 125 bytes, so they fit the two-byte head.
    if (control && (!fin || len > 125))
      return std::unexpected(WsReadError::protocol);
    // A continuation is valid only inside a fragmented message, and a new text or binary frame
    // only outside one.
    if (op == 0x0 && !partial_opcode_)
      return std::unexpected(WsReadError::protocol);
    if ((op == 0x1 || op == 0x2) && partial_opcode_)
      return std::unexpected(WsReadError::protocol);
    // Known from the header alone: a message over the limit is refused before it is buffered.
    if (!control && len > max_message_ - std::min(max_message_, partial_.size()))
      return std::unexpected(WsReadError::too_large);
    // The whole frame, including the 4-byte mask key, must be buffered before it is read.
    // Otherwise the loop waits for more bytes. For data frames, len is already bounded by the
    // limit here.
    if (avail < header + 4 + len)
      break;
    const unsigned char* key = p + header;
    const unsigned char* data = key + 4;
    // Unmasking XORs each payload byte with the key byte at its index modulo four.
    std::string payload(static_cast<std::size_t>(len), '\0');
    for (std::size_t i = 0; i < len; ++i)
      payload[i] = static_cast<char>(data[i] ^ key[i % 4]);
    // Moving past the frame before returning lets the next call start on the following frame.
    pos_ += header + 4 + static_cast<std::size_t>(len);
    if (control) {
      if (op == 0x8 && len == 1)  // a close payload is empty or starts with a two-byte code
        return std::unexpected(WsReadError::protocol);
      // A control frame comes back at once, even between fragments; the partial message is left as
      // it is.
      return WsMessage{static_cast<WsOpcode>(op), std::move(payload)};
    }
    if (!fin) {
      // Only the first fragment sets the opcode, because continuation frames carry opcode 0.
      if (!partial_opcode_)
        partial_opcode_ = static_cast<WsOpcode>(op);
      partial_ += payload;
      continue;
    }
    if (partial_opcode_) {
      // The final continuation completes the message with the first fragment's opcode and clears
      // the state for the next one.
      WsMessage m{*partial_opcode_, std::move(partial_)};
      m.payload += payload;
      partial_opcode_.reset();
      partial_.clear();
      return m;
    }
    return WsMessage{static_cast<WsOpcode>(op), std::move(payload)};
  }
  // Drop what has been consumed, so that a long-lived connection does not keep its history.
  in_.erase(0, pos_);
  // The erase and the reset go together: pos_ indexes in_, which has just lost its first pos_
  // bytes.
  pos_ = 0;
  return std::nullopt;
}

void WsOutQueue::clear() {
  frames_.clear();
  head_ = 0;
  offset_ = 0;
}

void WsOutQueue::gather(std::vector<boost::asio::const_buffer>& out, std::size_t max_frames) const {
  out.clear();
  // The window starts at head_, and frames already written are never gathered again.
  const std::size_t end = std::min(frames_.size(), head_ + max_frames);
  for (std::size_t i = head_; i < end; ++i) {
    std::string_view text = *frames_[i];
    if (i == head_)
      text.remove_prefix(offset_);
    // The buffers point into the shared strings. They stay valid until consume releases those
    // frames.
    out.emplace_back(text.data(), text.size());
  }
}

void WsOutQueue::consume(std::size_t written) {
  while (written > 0 && head_ < frames_.size()) {
    const std::size_t left = frames_[head_]->size() - offset_;
    // The write ended inside this frame; the rest of it leaves first with the next gather.
    if (written < left) {
      offset_ += written;
      return;
    }
    written -= left;
    offset_ = 0;
    // A fully written frame is released at once, so the socket stops sharing it.
    frames_[head_++].reset();
  }
  if (head_ == frames_.size()) {
    frames_.clear();  // keeps its room for the next frames
    head_ = 0;
  } else if (head_ > frames_.size() / 2) {
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

}  // namespace lornavi::gateway
