#include "scan/batch_read.h"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/fork_generation.h"

namespace zelvar {
namespace {

// Per file, in this order: open into the file's slot, read the slot's
// buffer full, read one more byte (nothing means the end was reached),
// close. The close goes in a second submission, so that it runs whatever
// became of the reads.
enum Op : std::uint64_t { kOpen, kRead, kProbe, kClose, kOps };

constexpr unsigned kRingEntries = 64;
static_assert(kBatchFiles * 3 <= kRingEntries, "a batch's first submission fits in the ring");

// A batch normally completes in well under a millisecond. One that has not
// completed in this time is waiting on something no file should make it
// wait on (a FIFO put in a file's place, with a writer that never writes):
// its requests are cancelled and its files left to the steps.
constexpr long kBatchTimeoutMs = 2000;

long batch_timeout_ms() {
#ifdef ZELVAR_TEST_HOOKS
  // Tests wait less for a batch that hangs on purpose.
  if (const char* v = std::getenv("ZELVAR_TEST_BATCH_TIMEOUT_MS")) return std::atol(v);
#endif
  return kBatchTimeoutMs;
}

// Whether batches are read at all (test builds can turn them off, to hold
// the steps' own reading to the same results).
bool batches_wanted() {
#ifdef ZELVAR_TEST_HOOKS
  const char* v = std::getenv("ZELVAR_TEST_NO_BATCH_READ");
  if (v != nullptr && v[0] == '1') return false;
#endif
  return true;
}

// Cleared for good when a ring cannot be set up (an old kernel, io_uring
// turned off): no thread tries again.
std::atomic<bool> rings_usable{true};

class BatchRing {
 public:
  static std::unique_ptr<BatchRing> create() {
    auto r = std::unique_ptr<BatchRing>(new BatchRing());
    if (io_uring_queue_init(kRingEntries, &r->ring_, 0) < 0) return nullptr;
    r->live_ = true;
    io_uring_probe* probe = io_uring_get_probe_ring(&r->ring_);
    const bool ops = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                     io_uring_opcode_supported(probe, IORING_OP_READ) &&
                     io_uring_opcode_supported(probe, IORING_OP_CLOSE) &&
                     io_uring_opcode_supported(probe, IORING_OP_ASYNC_CANCEL);
    if (probe != nullptr) io_uring_free_probe(probe);
    // Sparse file tables came with direct opens and "cancel any" (5.19).
    // A forked child must not share the parent's ring memory: it makes a
    // ring of its own (generation_ tells them apart).
    if (!ops || io_uring_ring_dontfork(&r->ring_) < 0 ||
        io_uring_register_files_sparse(&r->ring_, kBatchFiles) < 0)
      return nullptr;
    r->buffer_.reset(new char[kBatchFiles * kBatchSlotBytes]);
    return r;
  }

  ~BatchRing() {
    if (!live_) return;
    if (!owned_by_this_process()) {
      // Inherited through fork: the ring's memory stayed with the parent
      // (dontfork); only the descriptor is ours to close.
      ::close(ring_.ring_fd);
    } else if (abandoned_) {
      // The kernel may still write into the buffers: they are never freed.
      (void)buffer_.release();
    } else {
      io_uring_queue_exit(&ring_);
    }
  }

  bool owned_by_this_process() const { return generation_ == fork_generation(); }

  void read(int dir_fd, std::span<ScanTarget* const> targets) {
    const std::size_t n = targets.size() < kBatchFiles ? targets.size() : kBatchFiles;
    std::int64_t result[kBatchFiles][kOps];
    for (std::size_t i = 0; i < n; ++i) {
      const ScanTarget& t = *targets[i];
      const int dir = dir_fd >= 0 ? dir_fd : AT_FDCWD;
      const char* name = dir_fd >= 0 ? t.path.c_str() + t.name_offset : t.path.c_str();
      const auto slot = static_cast<unsigned>(i);
      char* buffer = slot_buffer(i);
      // Flags as the step's own open: never follow a final link, never
      // block opening a FIFO.
      io_uring_sqe* s = io_uring_get_sqe(&ring_);
      io_uring_prep_openat_direct(s, dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0, slot);
      s->flags |= IOSQE_IO_LINK;  // a failed open cancels the reads
      io_uring_sqe_set_data64(s, tag(i, kOpen));
      // Offset -1: the file's own position, so the probe reads where the
      // first read stopped. A short first read is no failure (hard link).
      s = io_uring_get_sqe(&ring_);
      io_uring_prep_read(s, static_cast<int>(slot), buffer, kBatchSlotBytes, static_cast<std::uint64_t>(-1));
      s->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      io_uring_sqe_set_data64(s, tag(i, kRead));
      s = io_uring_get_sqe(&ring_);
      io_uring_prep_read(s, static_cast<int>(slot), &probe_byte_, 1, static_cast<std::uint64_t>(-1));
      s->flags |= IOSQE_FIXED_FILE;
      io_uring_sqe_set_data64(s, tag(i, kProbe));
      for (std::uint64_t op = 0; op < kOps; ++op) result[i][op] = -1;
    }
    if (!complete(3 * n, result)) {
      close_all(n, result);
      return;
    }
    close_all(n, result);
    for (std::size_t i = 0; i < n; ++i) {
      // Read whole: the open worked, the first read returned some bytes
      // and the probe found the end. An empty file (or a device that reads
      // as one) is left to the step, which tells them apart.
      if (result[i][kOpen] < 0 || result[i][kRead] <= 0 || result[i][kProbe] != 0) continue;
      targets[i]->preread = std::string_view(slot_buffer(i), static_cast<std::size_t>(result[i][kRead]));
    }
  }

 private:
  BatchRing() = default;

  static std::uint64_t tag(std::size_t file, Op op) { return static_cast<std::uint64_t>(file) * kOps + op; }
  char* slot_buffer(std::size_t i) const { return buffer_.get() + i * kBatchSlotBytes; }

  // Submits what is queued and gathers `expected` completions into
  // `result`. Each time the time-out passes it cancels every request still
  // running (a cancelled read lets the probe after it start, which may wait
  // in turn), and it still gathers them all: the kernel must be done with
  // the buffers before they are reused. Returns false after a time-out or
  // on a ring error.
  bool complete(std::size_t expected, std::int64_t (*result)[kOps]) {
    bool in_time = true;
    int cancels = 0;
    std::size_t seen = 0;
    while (seen < expected) {
      const long ms = batch_timeout_ms();
      __kernel_timespec timeout{ms / 1000, (ms % 1000) * 1000000};
      io_uring_cqe* cqe = nullptr;
      const int rc = io_uring_submit_and_wait_timeout(&ring_, &cqe, static_cast<unsigned>(expected - seen),
                                                      &timeout, nullptr);
      if (rc == -ETIME && cancels < kMaxCancels) {
        in_time = false;
        ++cancels;
        io_uring_sqe* s = io_uring_get_sqe(&ring_);
        io_uring_prep_cancel64(s, 0, IORING_ASYNC_CANCEL_ANY);
        io_uring_sqe_set_data64(s, kCancelTag);
      } else if (rc < 0 && rc != -EINTR && rc != -ETIME) {
        give_up();
        return false;
      } else if (rc == -ETIME) {
        give_up();  // requests that outlast every cancel
        return false;
      }
      unsigned head;
      unsigned count = 0;
      io_uring_for_each_cqe(&ring_, head, cqe) {
        ++count;
        const std::uint64_t data = io_uring_cqe_get_data64(cqe);
        if (data == kCancelTag) continue;
        result[data / kOps][data % kOps] = cqe->res;
        ++seen;
      }
      io_uring_cq_advance(&ring_, count);
    }
    return in_time;
  }

  // The ring failed, or requests on it cannot be stopped: nothing is known
  // of the batch. Rings are given up for good, and this one's buffers are
  // never reused or freed.
  void give_up() {
    rings_usable.store(false, std::memory_order_relaxed);
    abandoned_ = true;
  }

  // Closes the batch's slots (a slot whose open failed answers EBADF).
  void close_all(std::size_t n, std::int64_t (*result)[kOps]) {
    if (abandoned_) return;
    for (std::size_t i = 0; i < n; ++i) {
      io_uring_sqe* s = io_uring_get_sqe(&ring_);
      io_uring_prep_close_direct(s, static_cast<unsigned>(i));
      io_uring_sqe_set_data64(s, tag(i, kClose));
    }
    (void)complete(n, result);
  }

  static constexpr std::uint64_t kCancelTag = ~std::uint64_t{0};
  // A file's requests need at most two cancels (the read, then the probe);
  // more rounds than this means requests that do not stop.
  static constexpr int kMaxCancels = 4;

  io_uring ring_{};
  bool live_ = false;
  bool abandoned_ = false;
  std::uint64_t generation_ = fork_generation();
  std::unique_ptr<char[]> buffer_;
  char probe_byte_ = 0;
};

// The calling thread's ring, made on first use; null when rings are not
// usable here.
BatchRing* this_threads_ring() {
  thread_local std::unique_ptr<BatchRing> ring;
  thread_local bool tried = false;
  if (ring && !ring->owned_by_this_process()) {
    // Made before a fork, in the parent: drop it and make another.
    ring.reset();
    tried = false;
  }
  if (!tried) {
    tried = true;
    if (rings_usable.load(std::memory_order_relaxed)) {
      ring = BatchRing::create();
      if (!ring) rings_usable.store(false, std::memory_order_relaxed);
    }
  }
  if (!rings_usable.load(std::memory_order_relaxed)) return nullptr;
  return ring.get();
}

}  // namespace

void read_batch(int dir_fd, std::span<ScanTarget* const> targets) {
  if (targets.size() < 2 || !batches_wanted()) return;  // one file gains nothing from a batch
  BatchRing* ring = this_threads_ring();
  if (ring != nullptr) ring->read(dir_fd, targets);
}

}  // namespace zelvar
