// A queue of finished items that one thread at a time drains in batches.
//
// Finished audits must enter the interpreter to deliver their results. If
// every pool thread took the interpreter lock for its own result, the
// threads would queue up on the lock one handoff at a time (each handoff can
// cost a switch interval while the event loop runs Python). Instead the
// first finisher becomes the drainer and delivers everything that piles up
// while it holds the lock; the others only enqueue and go back to matching.
//
// Thread-safe. Items are handed out in arrival order.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace zelvar {

template <class T>
class HandoffQueue {
 public:
  // Adds `item`. Returns true if the caller has become the drainer and must
  // call take() until it comes back empty.
  [[nodiscard]] bool push(std::unique_ptr<T> item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    if (draining_) return false;
    draining_ = true;
    return true;
  }

  // For the drainer: everything queued so far. An empty result means the
  // queue is empty and the caller is no longer the drainer; the next push()
  // elects a new one, so no item is ever left behind.
  std::vector<std::unique_ptr<T>> take() {
    std::vector<std::unique_ptr<T>> out;
    std::lock_guard lock(mutex_);
    out.swap(items_);
    if (out.empty()) draining_ = false;
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> items_;
  bool draining_ = false;
};

}  // namespace zelvar
