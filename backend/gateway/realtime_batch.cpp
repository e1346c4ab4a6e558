#include "backend/gateway/realtime_batch.hpp"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace lornavi::gateway {

// The shared rings of one io_uring, mapped as the kernel lays them out. The submission tail and
// the completion head are ours to move; the kernel moves the other two.
struct SendBatch::Ring {
  int fd = -1;
  void* sq = MAP_FAILED;
  std::size_t sq_size = 0;
  void* cq = MAP_FAILED;
  std::size_t cq_size = 0;
  io_uring_sqe* sqes = static_cast<io_uring_sqe*>(MAP_FAILED);
  std::size_t sqes_size = 0;
  unsigned* sq_head = nullptr;
  unsigned* sq_tail = nullptr;
  unsigned sq_mask = 0;
  unsigned* sq_array = nullptr;
  unsigned* cq_head = nullptr;
  unsigned* cq_tail = nullptr;
  unsigned cq_mask = 0;
  io_uring_cqe* cqes = nullptr;

  ~Ring() {
    if (sqes != MAP_FAILED)
      ::munmap(sqes, sqes_size);
    if (cq != MAP_FAILED && cq != sq)
      ::munmap(cq, cq_size);
    if (sq != MAP_FAILED)
      ::munmap(sq, sq_size);
    if (fd >= 0)
      ::close(fd);
  }

  // Submits `count` entries and, with `wait`, waits for that many completions; what the kernel
  // answered (entries taken, or a negative errno).
  int enter(unsigned count, unsigned wait) const {
    for (;;) {
      const long r = ::syscall(__NR_io_uring_enter, fd, count, wait,
                               wait > 0 ? IORING_ENTER_GETEVENTS : 0u, nullptr, 0);
      if (r >= 0)
        return static_cast<int>(r);
      if (errno != EINTR)
        return -errno;
    }
  }
};

namespace {

template <class T>
T* at(void* base, std::size_t offset) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

unsigned load_acquire(unsigned* p) {
  return std::atomic_ref<unsigned>(*p).load(std::memory_order_acquire);
}

void store_release(unsigned* p, unsigned v) {
  std::atomic_ref<unsigned>(*p).store(v, std::memory_order_release);
}

}  // namespace

std::unique_ptr<SendBatch> SendBatch::open(unsigned capacity) {
  io_uring_params params{};
  auto ring = std::make_unique<Ring>();
  ring->fd = static_cast<int>(::syscall(__NR_io_uring_setup, capacity, &params));
  if (ring->fd < 0)
    return nullptr;
  ring->sq_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  ring->cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (single)
    ring->sq_size = ring->cq_size = std::max(ring->sq_size, ring->cq_size);
  ring->sq = ::mmap(nullptr, ring->sq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                    ring->fd, IORING_OFF_SQ_RING);
  if (ring->sq == MAP_FAILED)
    return nullptr;
  ring->cq = single ? ring->sq
                    : ::mmap(nullptr, ring->cq_size, PROT_READ | PROT_WRITE,
                             MAP_SHARED | MAP_POPULATE, ring->fd, IORING_OFF_CQ_RING);
  if (ring->cq == MAP_FAILED)
    return nullptr;
  ring->sqes_size = params.sq_entries * sizeof(io_uring_sqe);
  ring->sqes =
      static_cast<io_uring_sqe*>(::mmap(nullptr, ring->sqes_size, PROT_READ | PROT_WRITE,
                                        MAP_SHARED | MAP_POPULATE, ring->fd, IORING_OFF_SQES));
  if (ring->sqes == MAP_FAILED)
    return nullptr;
  ring->sq_head = at<unsigned>(ring->sq, params.sq_off.head);
  ring->sq_tail = at<unsigned>(ring->sq, params.sq_off.tail);
  ring->sq_mask = *at<unsigned>(ring->sq, params.sq_off.ring_mask);
  ring->sq_array = at<unsigned>(ring->sq, params.sq_off.array);
  ring->cq_head = at<unsigned>(ring->cq, params.cq_off.head);
  ring->cq_tail = at<unsigned>(ring->cq, params.cq_off.tail);
  ring->cq_mask = *at<unsigned>(ring->cq, params.cq_off.ring_mask);
  ring->cqes = at<io_uring_cqe>(ring->cq, params.cq_off.cqes);
  // The kernel may round the size up; never more in flight than both rings hold.
  const unsigned room = std::min({capacity, params.sq_entries, params.cq_entries});
  return std::unique_ptr<SendBatch>(new SendBatch(std::move(ring), room));
}

SendBatch::SendBatch(std::unique_ptr<Ring> ring, unsigned capacity)
    : ring_(std::move(ring)), capacity_(capacity) {
  entries_.reserve(capacity_);
  telling_.reserve(capacity_);
}

SendBatch::~SendBatch() = default;

void SendBatch::add(int fd, std::span<const iovec> buffers, std::shared_ptr<Writer> writer) {
  Entry& e = entries_.emplace_back();
  e.fd = fd;
  e.message.msg_iov = const_cast<iovec*>(buffers.data());
  e.message.msg_iovlen = buffers.size();
  e.writer = std::move(writer);
}

void SendBatch::send() {
  if (entries_.empty())
    return;
  Ring& r = *ring_;
  const auto count = static_cast<unsigned>(entries_.size());
  // Only this thread submits: the tail read here is the one it last wrote.
  const unsigned first = *r.sq_tail;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned slot = (first + i) & r.sq_mask;
    io_uring_sqe& sqe = r.sqes[slot];
    std::memset(&sqe, 0, sizeof sqe);
    sqe.opcode = IORING_OP_SENDMSG;
    sqe.fd = entries_[i].fd;
    sqe.addr = reinterpret_cast<std::uint64_t>(&entries_[i].message);
    sqe.len = 1;
    // As a plain non-blocking send: a full buffer is answered with -EAGAIN at once instead of
    // the ring waiting for room, and a peer that has gone raises no signal.
    sqe.msg_flags = MSG_DONTWAIT | MSG_NOSIGNAL;
    sqe.user_data = i;
    r.sq_array[slot] = slot;
  }
  store_release(r.sq_tail, first + count);
  const int taken = r.enter(count, 0);
  const unsigned submitted = taken > 0 ? static_cast<unsigned>(taken) : 0;
  if (submitted < count) {
    // What the kernel did not take is withdrawn; those writers write for themselves.
    store_release(r.sq_tail, load_acquire(r.sq_head));
  }
  unsigned done = 0;
  while (done < submitted) {
    unsigned head = *r.cq_head;
    const unsigned tail = load_acquire(r.cq_tail);
    for (; head != tail; ++head, ++done) {
      const io_uring_cqe& cqe = r.cqes[head & r.cq_mask];
      if (cqe.user_data < entries_.size())
        entries_[cqe.user_data].result = cqe.res;
    }
    store_release(r.cq_head, head);
    if (done < submitted && r.enter(0, submitted - done) < 0)
      break;
  }
  // Writers are told after the ring is settled: what they do next may add to a new batch.
  telling_.swap(entries_);
  for (Entry& e : telling_)
    e.writer->sent(e.result);
  telling_.clear();
}

}  // namespace lornavi::gateway
