#include "async_engine/core/audit_pool.h"

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>

namespace zelvar {
namespace {

tbb::task_arena& audit_arena() {
  // No slot is reserved for an outside thread: no thread ever joins this
  // arena, so every slot is a worker's. oneTBB's default worker limit is one
  // less than the processor count (the caller's thread being the other);
  // asking for more only makes it print a warning. Leaked on purpose (see
  // header).
  static tbb::task_arena* arena = [] {
    const int workers = std::max(1, tbb::info::default_concurrency() - 1);
    auto* a = new tbb::task_arena(workers, 0);
    a->initialize();
    return a;
  }();
  return *arena;
}

}  // namespace

void submit_to_audit_pool(std::unique_ptr<PoolJob> job) {
  tbb::task_arena& arena = audit_arena();
  PoolJob* raw = job.get();
  // The functor is copied into the task; it owns the job from here on.
  arena.enqueue([raw] { raw->run(std::unique_ptr<PoolJob>(raw)); });
  (void)job.release();
}

}  // namespace zelvar
