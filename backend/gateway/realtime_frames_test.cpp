/*
 * Tests the frame encoding at each length boundary, the reader on streams split at any byte, the
 * frames and sizes it refuses, and the out queue under partial writes. client_frame builds masked
 * client frames. read_all pulls every message the reader can give now. drain plays a socket that
 * takes a bounded number of bytes per write.
 */
#include "backend/gateway/realtime_frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lornavi::gateway {
namespace {

// A frame as a client writes it: masked with `key`, length in the shortest form unless `wide`.
std::string client_frame(unsigned first_byte, std::string_view payload,
                         std::array<unsigned char, 4> key = {0x12, 0x34, 0x56, 0x78}) {
  std::string out;
  out.push_back(static_cast<char>(first_byte));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    // Every client frame has the mask bit (0x80) set in its second byte.
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  // The four key bytes follow the length, and the payload is XORed with them in turn, as
  // WsReader::next undoes it.
  for (auto k : key)
    out.push_back(static_cast<char>(k));
  for (std::size_t i = 0; i < payload.size(); ++i)
    out.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ key[i % 4]));
  return out;
}

// The FIN bit, ORed into a first byte.
constexpr unsigned kFin = 0x80;

std::vector<WsMessage> read_all(WsReader& reader) {
  std::vector<WsMessage> out;
  for (;;) {
    auto m = reader.next();
    // No call in these streams should fail; an error fails the test and ends the loop.
    EXPECT_TRUE(m.has_value());
    // Stops when the reader needs more bytes (an empty optional) or has failed.
    if (!m || !*m)
      return out;
    out.push_back(std::move(**m));
  }
}

TEST(RealtimeFrames, ServerFramesCarryTheLengthInTheShortestForm) {
  struct Case {
    std::size_t size;
    std::string header;
  };
  // These are the boundary sizes. 125 is the last one-byte length and 126 the first two-byte one.
  // 65535 is the last two-byte length and 65536 the first eight-byte one. 65536 is 0x10000, so its
  // eight length bytes are 00 00 00 00 00 01 00 00.
  const std::vector<Case> cases = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, "\x81\x7e\xff\xff"},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    const std::string payload(c.size, 'p');
    const std::string frame = encode_ws_frame(WsOpcode::text, payload);
    EXPECT_EQ(frame.substr(0, c.header.size()), c.header) << c.size;
    EXPECT_EQ(frame.substr(c.header.size()), payload) << c.size;
  }
  // 0x88 is FIN with close, 0x02 the length, and 0x03F1 is 1009.
  EXPECT_EQ(encode_ws_close(1009), "\x88\x02\x03\xf1");
}

// The network splits frames anywhere: fed one byte at a time, the same messages come out, the
// control frame that arrived between two fragments first, the fragments joined.
TEST(RealtimeFrames, ReadsMessagesHoweverTheBytesArrive) {
  // 70000 needs the eight-byte length form and 300 the two-byte one. The limit of 100000 used
  // below is above both.
  const std::string long_text(70000, 'x');
  const std::string medium_text(300, 'm');
  // The ping sits between the first fragment and its continuation, so it must come out before the
  // joined text.
  const std::string stream =
      client_frame(kFin | 0x1, R"({"event":"heartbeat"})") + client_frame(0x1, "frag-") +
      client_frame(kFin | 0x9, "are-you-there") + client_frame(kFin | 0x0, "ment") +
      client_frame(kFin | 0x1, medium_text) + client_frame(kFin | 0x1, long_text) +
      client_frame(kFin | 0x8, "\x03\xe8");
  const std::vector<std::pair<WsOpcode, std::string>> expected = {
      {WsOpcode::text, R"({"event":"heartbeat"})"},
      {WsOpcode::ping, "are-you-there"},
      {WsOpcode::text, "frag-ment"},
      {WsOpcode::text, medium_text},
      {WsOpcode::text, long_text},
      {WsOpcode::close, "\x03\xe8"},
  };
  // The chunks are single bytes, 7 bytes (which split heads at varying points), and the whole
  // stream at once.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, stream.size()}) {
    WsReader reader(100000);
    std::vector<WsMessage> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      // substr clamps the last chunk at the end of the stream.
      reader.feed(std::string_view(stream).substr(at, chunk));
      for (auto& m : read_all(reader))
        got.push_back(std::move(m));
    }
    ASSERT_EQ(got.size(), expected.size()) << "chunk " << chunk;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].opcode, expected[i].first) << "chunk " << chunk << " message " << i;
      EXPECT_EQ(got[i].payload, expected[i].second) << "chunk " << chunk << " message " << i;
    }
  }
}

TEST(RealtimeFrames, RefusesWhatNoClientMaySend) {
  const auto unmasked = [](unsigned first, std::string_view payload) {
    std::string f = client_frame(first, payload);
    // Clearing only the mask bit keeps the key bytes; the reader must refuse the frame on its head
    // alone.
    f[1] = static_cast<char>(f[1] & 0x7F);
    return f;
  };
  struct Case {
    const char* name;
    std::string bytes;
    WsReadError error;
  };
  // A ping of 126 bytes is one over the control limit. The over-limit frame is cut to its 8-byte
  // head (2 bytes, a 2-byte length, the key), and 1025 is one past 1024. The fragments total 600 +
  // 425 = 1025.
  const std::vector<Case> cases = {
      {"unmasked", unmasked(kFin | 0x1, "hi"), WsReadError::protocol},
      {"reserved bit", client_frame(kFin | 0x40 | 0x1, "hi"), WsReadError::protocol},
      {"unknown opcode", client_frame(kFin | 0x3, "hi"), WsReadError::protocol},
      {"fragmented ping", client_frame(0x9, "hi"), WsReadError::protocol},
      {"long ping", client_frame(kFin | 0x9, std::string(126, 'p')), WsReadError::protocol},
      {"continuation first", client_frame(kFin | 0x0, "hi"), WsReadError::protocol},
      {"new text inside a fragmented one", client_frame(0x1, "a") + client_frame(kFin | 0x1, "b"),
       WsReadError::protocol},
      {"close with a one-byte code", client_frame(kFin | 0x8, "x"), WsReadError::protocol},
      // The header alone tells the size: nothing of the body needs to arrive.
      {"one frame over the limit", client_frame(kFin | 0x1, std::string(1025, 'a')).substr(0, 8),
       WsReadError::too_large},
      {"fragments over the limit",
       client_frame(0x1, std::string(600, 'a')) + client_frame(kFin | 0x0, std::string(425, 'b')),
       WsReadError::too_large},
  };
  for (const auto& c : cases) {
    WsReader reader(1024);
    reader.feed(c.bytes);
    std::expected<std::optional<WsMessage>, WsReadError> m;
    // Messages are pulled until an error or a need for more bytes. A first fragment yields nothing
    // by itself, because next buffers it and reads on.
    do {
      m = reader.next();
    } while (m && *m);
    // Every case must end in an error, not in waiting for bytes that never come.
    ASSERT_FALSE(m.has_value()) << c.name;
    EXPECT_EQ(m.error(), c.error) << c.name;
  }
  // Exactly at the limit is accepted.
  WsReader reader(1024);
  // 600 + 424 = 1024. The check compares 424 with 1024 - 600 = 424 and does not refuse it.
  reader.feed(client_frame(0x1, std::string(600, 'a')) +
              client_frame(kFin | 0x0, std::string(424, 'b')));
  const auto m = reader.next();
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->payload.size(), 1024u);
}

}  // namespace
}  // namespace lornavi::gateway

namespace lornavi::gateway {
namespace {

// What a socket that takes at most `room` bytes per write receives of the queued frames, with
// a frame queued before every write; the queue must be empty at the end.
std::string drain(const std::vector<std::string>& frames, std::size_t room,
                  std::size_t max_frames) {
  WsOutQueue queue;
  std::vector<boost::asio::const_buffer> buffers;
  std::string received;
  std::size_t next = 0;
  // The cap of 1000 writes ends the loop if the queue ever stops draining.
  for (int writes = 0; writes < 1000 && (next < frames.size() || !queue.empty()); ++writes) {
    // One frame is pushed before each write, so frames arrive while earlier ones are only partly
    // written.
    if (next < frames.size())
      queue.push(std::make_shared<const std::string>(frames[next++]));
    queue.gather(buffers, max_frames);
    std::size_t taken = 0;
    for (const auto& b : buffers) {
      // Across all buffers the simulated kernel takes at most room bytes. taken never exceeds
      // room, so room - taken cannot wrap.
      const std::size_t n = std::min(b.size(), room - taken);
      received.append(static_cast<const char*>(b.data()), n);
      taken += n;
    }
    queue.consume(taken);
  }
  EXPECT_TRUE(queue.empty()) << "room " << room;
  EXPECT_EQ(queue.size(), 0U);
  return received;
}

}  // namespace

// However much of a gathered write the kernel takes (part of a frame, several frames and part
// of the next, all of it), the bytes leave once each and in the order queued.
TEST(WsOutQueue, WritesEveryByteOnceInOrderWhateverEachWriteTakes) {
  const std::vector<std::string> frames = {"abc", "defgh", "i", "jklm", "nopqrstuv", "w", "xyz"};
  std::string all;
  for (const auto& f : frames)
    all += f;
  // room 1 sends a byte per write, 26 is the total of all the frames, and 100 is more than all.
  // max_frames 1 gathers one frame per write.
  for (const std::size_t room : {1, 2, 3, 4, 7, 9, 26, 100})
    for (const std::size_t max_frames : {1, 2, 64})
      EXPECT_EQ(drain(frames, room, max_frames), all) << "room " << room << ", " << max_frames;
}

TEST(WsOutQueue, KeepsThePartOfAFrameNotYetWrittenFirst) {
  WsOutQueue queue;
  for (const char* f : {"abc", "defgh", "ij"})
    queue.push(std::make_shared<const std::string>(f));
  std::vector<boost::asio::const_buffer> buffers;
  const auto gathered = [&](std::size_t max_frames) {
    queue.gather(buffers, max_frames);
    std::vector<std::string> texts;
    texts.reserve(buffers.size());
    for (const auto& b : buffers)
      texts.emplace_back(static_cast<const char*>(b.data()), b.size());
    return texts;
  };
  // Consuming nothing leaves the queue untouched.
  queue.consume(0);
  EXPECT_EQ(gathered(64), (std::vector<std::string>{"abc", "defgh", "ij"}));
  // Four bytes are "abc" and the "d" of the next frame. head_ moves to "defgh" with offset 1, and
  // two frames remain.
  queue.consume(4);  // one frame and a byte of the next
  EXPECT_TRUE(queue.started());
  EXPECT_EQ(queue.size(), 2U);
  // At most one frame is gathered, without its written first byte.
  EXPECT_EQ(gathered(1), (std::vector<std::string>{"efgh"}));
  // The remaining four bytes finish "defgh", so the offset returns to 0 and only "ij" is left.
  queue.consume(4);  // exactly the rest of it
  EXPECT_FALSE(queue.started());
  EXPECT_EQ(gathered(64), (std::vector<std::string>{"ij"}));
  // clear drops everything, so nothing is gathered after it.
  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(gathered(64).empty());
}

}  // namespace lornavi::gateway
