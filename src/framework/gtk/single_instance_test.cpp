/*
 * Checks the hand-over encoding by round trip and against malformed input, then runs first and
 * second instances in a fresh temporary folder. Each second instance runs on a std::async thread
 * because acquire blocks until it is acknowledged. Meanwhile the test thread pumps the default
 * main context so that the first instance's listener can accept, read and answer.
 */
#include "framework/gtk/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

namespace lornavi::framework::gtk {
namespace {

using namespace std::chrono_literals;

// How long a test waits in real time for the other side of a hand-over before it reports a hang.
constexpr std::chrono::milliseconds kHangLimit = 120s;

// Writes little-endian bytes the way the encoder does, so cases can forge frames and bodies by
// hand.
std::string u32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

TEST(GtkHandOver, RoundTripsArgumentsExactly) {
  // Covers zero arguments, an empty argument, embedded NULs and a 0xff byte, because strings are
  // delimited by their length, not by terminators.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"/usr/bin/lornavi"},
      {"/usr/bin/lornavi", "lornavi-transport://auth?code=a b&state=x"},
      {"/p", "", "--background", std::string("\0nul\n\xff\0", 7)},
  };
  for (const auto& args : cases) {
    auto decoded = decode_hand_over(encode_hand_over(args, "/home/u/dir with space"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->args, args);
    EXPECT_EQ(decoded->cwd, "/home/u/dir with space");
  }
}

TEST(GtkHandOver, RejectsMalformedMessages) {
  const std::string good = encode_hand_over({"/p", "x"}, "/");
  // The over-limit count is rejected before any string is read; the last two cases announce more
  // bytes or more strings than follow.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + "z"},
      {"count beyond the limit", u32(kMaxHandOverArgs + 1) + u32(0)},
      {"string longer than the message", u32(1) + u32(0) + u32(1000) + "abc"},
      {"fewer strings than counted", u32(3) + u32(0) + u32(1) + "a"},
  };
  for (const auto& [name, bytes] : cases)
    EXPECT_FALSE(decode_hand_over(bytes).has_value()) << name;
}

class GtkSingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lornavi-si-XXXXXX";
    // mkdtemp creates the folder with mode 0700, which passes the ownership and permission check.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the main context until `done` holds; the limit only bounds a hang (on a busy machine
  // a hand-over may take seconds).
  template <class F>
  void pump_until(F done) {
    auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    // Each iteration is non-blocking, so `done` is checked again after every dispatch.
    while (!done() && std::chrono::steady_clock::now() < deadline)
      g_main_context_iteration(nullptr, FALSE);
  }

  std::filesystem::path dir_;
};

TEST_F(GtkSingleInstance, SecondStartHandsOverArgumentsAndWorkingDirectory) {
  std::vector<std::vector<std::string>> received;
  std::vector<std::string> cwds;
  SingleInstance first(dir_, "dev.test.app", [&](std::vector<std::string> a, std::string c) {
    received.push_back(std::move(a));
    cwds.push_back(std::move(c));
  });
  ASSERT_EQ(first.acquire({"/bin/app"}, "/", 1s), SingleInstance::Role::first);
  EXPECT_TRUE(std::filesystem::exists(first.socket_path()));

  // Two rounds show that the listener keeps serving after a completed hand-over.
  for (int round = 0; round < 2; ++round) {
    const std::vector<std::string> args = {
        "/bin/app", "lornavi-transport://auth?code=" + std::to_string(round)};
    auto second = std::async(std::launch::async, [&] {
      SingleInstance s(dir_, "dev.test.app", nullptr);
      // The timeout is the full hang limit, so only a real hang makes this fail.
      auto role = s.acquire(args, "/work/dir", kHangLimit);
      return std::make_pair(role, s.handed_over());
    });
    pump_until([&] { return second.wait_for(0ms) == std::future_status::ready; });
    auto [role, handed] = second.get();
    EXPECT_EQ(role, SingleInstance::Role::second);
    EXPECT_TRUE(handed);
    // The handler runs in the same dispatch that wrote the acknowledgement, and `done` is checked
    // only after that dispatch returns, so the handler has already run here.
    ASSERT_EQ(received.size(), static_cast<std::size_t>(round + 1));
    EXPECT_EQ(received.back(), args);
    EXPECT_EQ(cwds.back(), "/work/dir");
  }
}

TEST_F(GtkSingleInstance, OtherIdentifiersDoNotMeet) {
  SingleInstance a(dir_, "dev.test.a", nullptr);
  SingleInstance b(dir_, "dev.test.b", nullptr);
  EXPECT_EQ(a.acquire({"/a"}, "/", 1s), SingleInstance::Role::first);
  EXPECT_EQ(b.acquire({"/b"}, "/", 1s), SingleInstance::Role::first);
}

TEST_F(GtkSingleInstance, SocketLeftByAnEndedInstanceIsReplaced) {
  // An instance that died leaves its socket file behind, with nobody listening.
  {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir_ / "dev.test.app.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the socket file; closing without listening leaves a file that nobody answers
    // on.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  int calls = 0;
  SingleInstance first(dir_, "dev.test.app",
                       [&](const std::vector<std::string>&, const std::string&) { ++calls; });
  // This succeeds only because acquire unlinks the leftover file before it binds.
  ASSERT_EQ(first.acquire({"/bin/app"}, "/", 1s), SingleInstance::Role::first);
  auto second = std::async(std::launch::async, [&] {
    SingleInstance s(dir_, "dev.test.app", nullptr);
    s.acquire({"/bin/app"}, "/", kHangLimit);
    return s.handed_over();
  });
  pump_until([&] { return second.wait_for(0ms) == std::future_status::ready; });
  EXPECT_TRUE(second.get());
  EXPECT_EQ(calls, 1);
}

TEST_F(GtkSingleInstance, SecondStartGivesUpWhenTheRunningInstanceDoesNotAnswer) {
  SingleInstance first(dir_, "dev.test.app", nullptr);
  ASSERT_EQ(first.acquire({"/bin/app"}, "/", 1s), SingleInstance::Role::first);
  // The main context is never run: nobody reads the hand-over.
  SingleInstance second(dir_, "dev.test.app", nullptr);
  // connect succeeds through the listen backlog and the short frame fits in the socket buffer, so
  // it is the wait for the acknowledgement that times out.
  EXPECT_EQ(second.acquire({"/bin/app"}, "/", 300ms), SingleInstance::Role::second);
  EXPECT_FALSE(second.handed_over());
}

TEST_F(GtkSingleInstance, MalformedOrOversizedMessagesNeverReachTheHandler) {
  int calls = 0;
  SingleInstance first(dir_, "dev.test.app",
                       [&](const std::vector<std::string>&, const std::string&) { ++calls; });
  ASSERT_EQ(first.acquire({"/bin/app"}, "/", 1s), SingleInstance::Role::first);

  const std::string body = encode_hand_over({"/p"}, "/");
  // The first case announces one byte over the limit, the second's first four body bytes read as
  // an argument count far above kMaxHandOverArgs, and the third stops after three body bytes.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"length says more than the limit", u32(kMaxHandOverBytes + 1) + body},
      {"body does not decode", u32(5) + "hello"},
      {"connection closed mid-message",
       u32(static_cast<std::uint32_t>(body.size())) + body.substr(0, 3)},
  };
  for (const auto& [name, bytes] : cases) {
    auto client = std::async(std::launch::async, [&, bytes = bytes] {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      const std::string path = first.socket_path().string();
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::string("connect failed");
      (void)!write(fd, bytes.data(), bytes.size());
      // Half-closing makes the listener read end of stream and judge the buffer at once instead of
      // after its 5000 ms timer.
      shutdown(fd, SHUT_WR);
      char buf[8];
      ssize_t n = read(fd, buf, sizeof buf);  // the listener closes without acknowledging
      close(fd);
      return n == 0 ? std::string("closed") : std::string("answered");
    });
    pump_until([&] { return client.wait_for(0ms) == std::future_status::ready; });
    EXPECT_EQ(client.get(), "closed") << name;
  }
  EXPECT_EQ(calls, 0);

  // The listener still serves a proper hand-over afterwards.
  auto second = std::async(std::launch::async, [&] {
    SingleInstance s(dir_, "dev.test.app", nullptr);
    s.acquire({"/bin/app"}, "/", kHangLimit);
    return s.handed_over();
  });
  pump_until([&] { return second.wait_for(0ms) == std::future_status::ready; });
  EXPECT_TRUE(second.get());
  EXPECT_EQ(calls, 1);
}

TEST_F(GtkSingleInstance, FolderWritableByOthersIsNotUsed) {
  // Mode 0777 fails the group- and world-write check, so acquire acts as the first without taking
  // the lock or creating a socket.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  SingleInstance first(dir_, "dev.test.app", nullptr);
  EXPECT_EQ(first.acquire({"/bin/app"}, "/", 1s), SingleInstance::Role::first);
  EXPECT_FALSE(std::filesystem::exists(first.socket_path()));
}

}  // namespace
}  // namespace lornavi::framework::gtk
