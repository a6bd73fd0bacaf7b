// The process-wide pool that runs asynchronous audits: a oneTBB task arena,
// created on first use and never destroyed (jobs may still be running while
// the process exits, so nothing they use may be torn down under them).
//
// oneTBB's workers do not survive fork(), and an arena created in a forked
// child never runs what is enqueued to it. A child therefore gets a small
// pool of plain threads instead, on first use (see per_process.h); the arena
// stays the parent's because it measured about 1.7x faster on this job.
// In front of either, one thread kept hot after each job takes the audits
// that are awaited one at a time (audit_pool.cpp).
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
// or std::system_error when no thread can be started); the job has then
// been freed without running.
void submit_to_audit_pool(std::unique_ptr<PoolJob> job);

}  // namespace zelvar
