#include "async_engine/core/audit_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include "async_engine/core/per_process.h"

namespace zelvar {
namespace {

tbb::task_arena& audit_arena() {
  // No slot is reserved for an outside thread: no thread ever joins this
  // arena, so every slot is a worker's. oneTBB's default worker limit is one
  // less than the processor count (the caller's thread being the other);
  // asking for more only makes it print a warning.
  static tbb::task_arena* arena = [] {
    const int workers = std::max(1, tbb::info::default_concurrency() - 1);
    auto* a = new tbb::task_arena(workers, 0);
    a->initialize();
    return a;
  }();
  return *arena;
}

// The pool of a forked child: plain threads over one queue.
class ThreadPool {
 public:
  void submit(std::unique_ptr<PoolJob> job) {
    std::unique_lock lock(mutex_);
    if (started_ == 0) start_threads();
    jobs_.push_back(std::move(job));
    lock.unlock();
    ready_.notify_one();
  }

 private:
  void start_threads() {
    // One thread per logical processor: the jobs are CPU-bound matching.
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      std::thread(&ThreadPool::work, this).detach();  // lives until the process ends
      ++started_;
    }
  }

  void work() {
    for (;;) {
      std::unique_ptr<PoolJob> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      PoolJob* raw = job.get();
      raw->run(std::move(job));
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<PoolJob>> jobs_;
  unsigned started_ = 0;
};

PerProcess<ThreadPool> g_child_pool;

}  // namespace

void submit_to_audit_pool(std::unique_ptr<PoolJob> job) {
  if (fork_generation() != 0) {
    g_child_pool.get().submit(std::move(job));
    return;
  }
  tbb::task_arena& arena = audit_arena();
  PoolJob* raw = job.get();
  // The functor is copied into the task; it owns the job from here on.
  arena.enqueue([raw] { raw->run(std::unique_ptr<PoolJob>(raw)); });
  (void)job.release();
}

}  // namespace zelvar
