// The bridge between an audit running on the pool and the asyncio future
// its caller awaits.
//
// Caller side (interpreter lock held): find the running loop, copy the
// caller's context, create the future on that loop and hang a done-callback
// on it that raises the task's cancel signal. Pool side: no Python at all;
// the finished job goes to its loop's completion channel, whose reader
// completes the future on the loop's own thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "async_engine/core/completion_channel.h"
#include "async_engine/core/python_gate.h"
#include "py/py_ref.h"

namespace zelvar::py {

// Raised by the future's done-callback when the application cancels. Only
// advisory: a job that sees it skips its matching; delivery re-checks the
// future itself under the lock.
struct CancelSignal {
  std::atomic<bool> requested{false};
};

// A finished job waiting in its loop's channel.
class Deliverable {
 public:
  virtual ~Deliverable() = default;
  // On the loop's thread, lock held: completes the future unless it is done
  // already (cancelled) and releases the job's Python references. Returns
  // false with the Python error set if completing failed; the references
  // are released all the same.
  virtual bool deliver_locked() noexcept = 0;
  // Lock held, the loop is closed or gone: only releases the references.
  virtual void discard_locked() noexcept = 0;
};

using LoopChannel = CompletionChannel<Deliverable>;

// The strong references a task holds to deliver its result. Raw pointers on
// purpose: they are released only on a thread holding the interpreter lock,
// and deliberately leaked once the interpreter is exiting (decref'ing then
// would touch a finalising interpreter).
struct FutureTarget {
  PyObject* loop = nullptr;
  PyObject* future = nullptr;
  PyObject* context = nullptr;  // the caller's contextvars copy; completion runs in it
  std::shared_ptr<LoopChannel> channel;  // the loop's way back

  void release_with_gil();
  void leak() { loop = future = context = nullptr; }
};

// Bridge steps on the caller's thread: the running loop (asyncio's
// RuntimeError when there is none), the context copy, the future and its
// done-callback, and the loop's completion channel (its reader is added to
// the loop on the loop's first audit). On failure returns false with the
// Python error set and `out` left empty.
bool bridge_prepare(const std::shared_ptr<CancelSignal>& cancel, FutureTarget& out);

// Once per process, lock held: registers the exit hook that closes the
// Python gate (see python_gate.h) before the interpreter finalises.
bool install_exit_guard();

// The bridge's own exception class (derived from Exception) for a task that
// failed outside its blocking step; created once, never freed.
PyObject* async_audit_error_type();

// On the loop's thread, lock held: completes `future` with `value` (or its
// exception when `is_error`) inside `context`, unless the future is done
// already. Steals `value`. Returns false with the Python error set on failure.
bool complete_future_locked(PyObject* future, PyObject* context, PyObject* value, bool is_error);

}  // namespace zelvar::py
