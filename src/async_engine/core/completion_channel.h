// The way back from the audit pool to one event loop: finished jobs queue
// here, and an eventfd that the loop watches tells it to collect them.
//
// The pool threads never take the interpreter lock to hand a result over:
// each such hand-off costs two more thread wake-ups (the pool thread waits
// for the lock, then the loop waits for it back), which on an idle machine
// is most of an awaited audit's round trip. Instead a finished job is queued
// and, when the queue was empty, the eventfd is written once; the loop's
// reader drains everything queued by then, on the loop's own thread.
//
// Thread-safe. Owns its eventfd, closed on destruction.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvar {

template <class T>
class CompletionChannel {
 public:
  // A channel with a fresh eventfd, or null (errno set) when none can be made.
  static std::shared_ptr<CompletionChannel> open() {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::shared_ptr<CompletionChannel>(new CompletionChannel(fd));
  }
  ~CompletionChannel() { ::close(fd_); }
  CompletionChannel(const CompletionChannel&) = delete;
  CompletionChannel& operator=(const CompletionChannel&) = delete;

  // The descriptor the loop watches for reading.
  int fd() const { return fd_; }

  // Queues `item` and wakes the loop unless a wake-up is already pending.
  // Throws std::bad_alloc only; `item` is then destroyed.
  void post(std::unique_ptr<T> item) {
    bool wake;
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
      wake = !signalled_;
      signalled_ = true;
    }
    if (!wake) return;
    const std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // Counts one more item that is on its way (handed to the pool); take()
  // counts it off. May come after the item was taken already.
  void expect() {
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }

  // Whether every item expected has been taken.
  bool idle() {
    std::lock_guard lock(mutex_);
    return outstanding_ == 0;
  }

  // Everything queued so far, in arrival order; consumes the wake-up.
  std::vector<std::unique_ptr<T>> take() {
    std::uint64_t count;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<std::unique_ptr<T>> out;
    std::lock_guard lock(mutex_);
    out.swap(items_);
    outstanding_ -= static_cast<std::int64_t>(out.size());
    // An item posted from here on writes the eventfd again.
    signalled_ = false;
    return out;
  }

 private:
  explicit CompletionChannel(int fd) : fd_(fd) {}

  const int fd_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> items_;
  std::int64_t outstanding_ = 0;  // expected minus taken
  bool signalled_ = false;
};

}  // namespace zelvar
