#include "backend/gateway/realtime_batch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

using lornavi::gateway::SendBatch;

namespace {

// Remembers what it was told, and in which order among the others.
class Told : public SendBatch::Writer {
 public:
  explicit Told(std::vector<int>& order, int id) : order_(order), id_(id) {}
  void sent(std::ptrdiff_t r) override {
    result = r;
    ++times;
    order_.push_back(id_);
  }
  std::ptrdiff_t result = 0;
  int times = 0;

 private:
  std::vector<int>& order_;
  int id_;
};

// A connected pair of non-blocking stream sockets: `ours` is written, `peer` read.
struct Pair {
  int ours = -1;
  int peer = -1;
  Pair() {
    std::array<int, 2> fds{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds.data()) == 0) {
      ours = fds[0];
      peer = fds[1];
    }
  }
  ~Pair() {
    for (const int fd : {ours, peer})
      if (fd >= 0)
        ::close(fd);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  std::string read_all() const {
    std::string got;
    std::array<char, 4096> buf{};
    for (;;) {
      const ssize_t n = ::read(peer, buf.data(), buf.size());
      if (n <= 0)
        return got;
      got.append(buf.data(), static_cast<std::size_t>(n));
    }
  }
};

}  // namespace

// One send for sockets in every state a fan-out meets: each writer hears its own socket's
// answer, in the order the writes were added, and one socket's fault spoils none of the others.
TEST(SendBatch, EachSocketGetsItsOwnAnswer) {
  auto batch = SendBatch::open(8);
  if (!batch)
    GTEST_SKIP() << "the kernel offers no io_uring here";
  enum class State { ready, full, peer_gone };
  struct Case {
    State state;
    std::string head, tail;   // a gathered write of two buffers
    std::ptrdiff_t expected;  // bytes written, or the negative errno
  };
  const std::vector<Case> cases = {
      {State::ready, "first ", "frame", 11},
      {State::full, "no ", "room", -EAGAIN},
      {State::ready, "", "only the second buffer", 22},
      {State::peer_gone, "nobody ", "reads", -EPIPE},
      {State::ready, "last ", "one", 8},
  };
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<std::array<iovec, 2>> iovs(cases.size());
  std::vector<std::shared_ptr<Told>> told;
  std::vector<int> order;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto& p = *pairs.emplace_back(std::make_unique<Pair>());
    ASSERT_GE(p.ours, 0);
    if (c.state == State::full) {
      const std::string filler(65536, 'x');
      while (::write(p.ours, filler.data(), filler.size()) > 0) {
      }
      ASSERT_EQ(errno, EAGAIN);
    }
    if (c.state == State::peer_gone) {
      ::close(p.peer);
      p.peer = -1;
    }
    iovs[i] = {iovec{const_cast<char*>(c.head.data()), c.head.size()},
               iovec{const_cast<char*>(c.tail.data()), c.tail.size()}};
    told.push_back(std::make_shared<Told>(order, static_cast<int>(i)));
    batch->add(p.ours, iovs[i], told.back());
  }
  EXPECT_FALSE(batch->empty());
  batch->send();  // a peer that is gone raises no signal that would end the process
  EXPECT_TRUE(batch->empty());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(told[i]->times, 1) << "case " << i;
    EXPECT_EQ(told[i]->result, cases[i].expected) << "case " << i;
    if (cases[i].state == State::ready) {
      EXPECT_EQ(pairs[i]->read_all(), cases[i].head + cases[i].tail) << "case " << i;
    }
  }
}

// A batch is used for every step of its loop: many more writes than it holds over its life, a
// batch at a time, each reaching its socket in order.
TEST(SendBatch, RoundsBeyondItsRoomKeepEveryWrite) {
  auto batch = SendBatch::open(4);
  if (!batch)
    GTEST_SKIP() << "the kernel offers no io_uring here";
  std::array<Pair, 3> pairs;
  std::vector<int> order;
  std::vector<std::string> expected(pairs.size());
  std::vector<std::string> texts;
  texts.reserve(64);
  std::vector<iovec> iovs;
  iovs.reserve(64);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::shared_ptr<Told>> told;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      texts.push_back("r" + std::to_string(round) + "s" + std::to_string(i) + ";");
      expected[i] += texts.back();
      iovs.push_back(iovec{texts.back().data(), texts.back().size()});
      told.push_back(std::make_shared<Told>(order, static_cast<int>(i)));
      batch->add(pairs[i].ours, std::span<const iovec>(&iovs.back(), 1), told.back());
      EXPECT_FALSE(batch->full());
    }
    batch->send();
    for (std::size_t i = 0; i < told.size(); ++i)
      EXPECT_EQ(told[i]->result,
                static_cast<std::ptrdiff_t>(texts[texts.size() - pairs.size() + i].size()));
    if (texts.size() + pairs.size() > texts.capacity()) {
      texts.clear();
      iovs.clear();
    }
  }
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(pairs[i].read_all(), expected[i]) << "socket " << i;
  // At its room the batch says so, and the loop sends before adding more.
  std::vector<std::shared_ptr<Told>> more;
  const std::string x = "x";
  const iovec one{const_cast<char*>(x.data()), 1};
  for (int i = 0; i < 4; ++i) {
    more.push_back(std::make_shared<Told>(order, i));
    batch->add(pairs[0].ours, std::span<const iovec>(&one, 1), more.back());
  }
  EXPECT_TRUE(batch->full());
  batch->send();
  for (const auto& t : more)
    EXPECT_EQ(t->result, 1);
}
