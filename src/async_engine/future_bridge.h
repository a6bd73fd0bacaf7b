// The bridge between an audit running on the pool and the asyncio future
// its caller awaits.
//
// Caller side (interpreter lock held): find the running loop, copy the
// caller's context, create the future on that loop and hang a done-callback
// on it that raises the task's cancel signal. Pool side: enter Python only
// through the exit gate, check that the future still wants a result, and
// hand the result to the loop with call_soon_threadsafe; the future is only
// ever completed on the loop's own thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "async_engine/core/python_gate.h"
#include "lib/py_ref.h"

namespace zelvar::py {

// Raised by the future's done-callback when the application cancels. Only
// advisory: a job that sees it skips its matching; delivery re-checks the
// future itself under the lock.
struct CancelSignal {
  std::atomic<bool> requested{false};
};

// The strong references a task holds to deliver its result. Raw pointers on
// purpose: they are released only on a thread holding the interpreter lock,
// and deliberately leaked once the interpreter is exiting (decref'ing then
// would touch a finalising interpreter).
struct FutureTarget {
  PyObject* loop = nullptr;
  PyObject* future = nullptr;
  PyObject* context = nullptr;  // the caller's contextvars copy; completion runs in it

  void release_with_gil();
  void leak() { loop = future = context = nullptr; }
};

// Bridge steps on the caller's thread: the running loop (asyncio's
// RuntimeError when there is none), the context copy, the future and its
// done-callback. On failure returns false with the Python error set and
// `out` left empty.
bool bridge_prepare(const std::shared_ptr<CancelSignal>& cancel, FutureTarget& out);

// Once per process, lock held: registers the exit hook that closes the
// Python gate (see python_gate.h) before the interpreter finalises.
bool install_exit_guard();

// The bridge's own exception class (derived from Exception) for a task that
// failed outside its blocking step; created once, never freed.
PyObject* async_audit_error_type();

// Enters Python from a pool thread. The thread keeps its thread state for
// life, so each entry is a lock acquisition rather than a thread-state
// allocation and teardown. Only construct after python_gate().try_enter().
class WorkerPython {
 public:
  WorkerPython();
  ~WorkerPython();
  WorkerPython(const WorkerPython&) = delete;
  WorkerPython& operator=(const WorkerPython&) = delete;

 private:
  bool pinning_;
  PyGILState_STATE state_;
};

// Pool side, lock held (inside WorkerPython): the completions of one
// drained batch that belong to one event loop, scheduled together with a
// single call_soon_threadsafe. On the loop's thread each future that is not
// done by then (the application may have cancelled it meanwhile) receives
// its result, or its exception. One scheduling call per batch instead of one
// per audit: each call allocates a handle and wakes the loop.
class LoopCompletions {
 public:
  explicit LoopCompletions(PyObject* loop, PyObject* context) : loop_(loop), context_(context) {}
  PyObject* loop() const { return loop_; }
  // Steals `value`, which may be null (nothing is delivered then).
  void add(PyObject* future, PyObject* value, bool is_error);
  // Schedules the completions. If the loop is closed, nobody can await its
  // futures any more and there is no one to tell: the error is swallowed.
  void schedule();

 private:
  PyObject* loop_;     // borrowed from the first target
  PyObject* context_;  // borrowed: the first caller's context copy
  PyRef items_;        // flat list: future, value, is_error, ...
  bool failed_ = false;
};

}  // namespace zelvar::py
