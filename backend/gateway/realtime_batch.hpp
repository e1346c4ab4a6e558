// Writes of many sockets handed to the kernel in one system call. A change that reaches a thousand
// sockets is a thousand writes; on a virtual machine where each system call's entry and return
// cost several microseconds they, more than the network stack, decide when the last socket gets
// its frame. An io_uring of each network loop takes the step's writes together: one call, the
// same non-blocking send for each socket, and each socket's result read back from the ring.
// Where the kernel does not offer io_uring (too old, or turned off) there is no batch, and each
// socket writes for itself as before.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lornavi::gateway {

class SendBatch {
 public:
  // The owner of one write: told how it went once the batch is sent.
  class Writer {
   public:
    virtual ~Writer() = default;
    // Bytes written, or a negative errno (-EAGAIN: the socket's buffer is full).
    virtual void sent(std::ptrdiff_t result) = 0;
  };

  // A batch of at most `capacity` writes; none when the kernel offers no io_uring.
  static std::unique_ptr<SendBatch> open(unsigned capacity);
  ~SendBatch();
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;

  bool empty() const { return entries_.empty(); }
  bool full() const { return entries_.size() >= capacity_; }
  // Adds a gathered write to `fd`. The buffers, and the socket, must stay valid until send()
  // returns; the writer is kept until it has been told.
  void add(int fd, std::span<const iovec> buffers, std::shared_ptr<Writer> writer);
  // Hands every added write to the kernel at once and tells each writer its result, in the order
  // they were added. A write the kernel could not be given is reported as -ECANCELED (nothing of
  // it was written).
  void send();

 private:
  struct Ring;
  struct Entry {
    int fd = -1;
    msghdr message{};
    std::shared_ptr<Writer> writer;
    std::ptrdiff_t result = -ECANCELED;
  };
  SendBatch(std::unique_ptr<Ring> ring, unsigned capacity);

  std::unique_ptr<Ring> ring_;
  unsigned capacity_;
  std::vector<Entry> entries_;
  std::vector<Entry> telling_;  // the writes whose writers are being told (kept for its room)
};

}  // namespace lornavi::gateway
