// Process-wide objects that a forked child gets afresh.
//
// fork() copies the memory of the asynchronous audit's pool, gate and queue
// into the child but none of their threads, and a mutex may be copied in its
// locked state. A child that kept using them would queue audits that never
// run. PerProcess<T> hands out one T per process: after a fork the child's
// first get() builds a new T, and the parent's copy is leaked (its threads
// do not exist in the child, so it can be neither used nor torn down).
//
// Thread-safe; lock-free, so nothing in it can be copied mid-operation.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/fork_generation.h"

namespace zelvar {

template <class T>
class PerProcess {
 public:
  T& get() {
    const std::uint64_t generation = fork_generation();
    Node* node = node_.load(std::memory_order_acquire);
    while (node == nullptr || node->generation != generation) {
      auto* fresh = new Node{new T(), generation};
      if (node_.compare_exchange_strong(node, fresh, std::memory_order_acq_rel)) return *fresh->value;
      delete fresh->value;  // another thread won the race; `node` now holds its choice
      delete fresh;
    }
    return *node->value;
  }

 private:
  struct Node {
    T* value;
    std::uint64_t generation;
  };
  std::atomic<Node*> node_{nullptr};
};

}  // namespace zelvar
