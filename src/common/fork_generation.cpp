#include "common/fork_generation.h"

#include <pthread.h>

#include <atomic>

namespace zelvar {
namespace {

std::atomic<std::uint64_t> g_generation{0};

// Registered when the library loads; the child handler runs in the one
// thread that survives a fork, before any other code of the child.
const int g_registered = pthread_atfork(nullptr, nullptr, [] {
  g_generation.fetch_add(1, std::memory_order_relaxed);
});

}  // namespace

std::uint64_t fork_generation() {
  (void)g_registered;
  return g_generation.load(std::memory_order_relaxed);
}

}  // namespace zelvar
