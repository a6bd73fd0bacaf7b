// The process-wide pool that runs asynchronous audits: a oneTBB task arena,
// created on first use and never destroyed (jobs may still be running while
// the process exits, so nothing they use may be torn down under them).
#pragma once

#include <memory>

namespace zelvar {

// One unit of work for the pool. run() receives the job's own ownership
// (it may hand itself on, or let it go) and must not throw: an escaping
// exception would end the process from inside the pool.
class PoolJob {
 public:
  virtual ~PoolJob() = default;
  virtual void run(std::unique_ptr<PoolJob> self) noexcept = 0;
};

// Queues `job`; it runs once on a pool thread. May throw (std::bad_alloc,
// or the arena's own error when it cannot be created); the job has then
// been freed without running.
void submit_to_audit_pool(std::unique_ptr<PoolJob> job);

}  // namespace zelvar
