// The asynchronous payload audit: the call on the event loop's thread and
// the job that runs on the audit pool.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "async_engine/core/audit_outcome.h"
#include "async_engine/core/audit_pool.h"
#include "async_engine/core/payload_buffers.h"
#include "async_engine/future_bridge.h"
#include "audit/payload_utf8.h"
#include "common/internal_fault.h"
#include "lib/audit_result.h"
#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {
namespace {

// What the job produced before it turns to Python: an outcome, or the text
// of a fault outside the blocking step, or nothing (cancelled early).
struct TaskResult {
  std::optional<AuditVerdict> outcome;
  std::optional<std::string> fault;
};

class AsyncAuditJob final : public PoolJob, public Deliverable {
 public:
  AuditCapture capture;
  std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
  FutureTarget target;

  void run(std::unique_ptr<PoolJob> self) noexcept override {
    result_ = work();
    // The task is done with the engine's pattern set; the version text is
    // still needed for the dictionary.
    capture.core.reset();
    std::unique_ptr<Deliverable> me(static_cast<AsyncAuditJob*>(self.release()));
    std::shared_ptr<LoopChannel> channel = target.channel;
    try {
      channel->post(std::move(me));
    } catch (...) {
      // Out of memory while queueing: the job (freed by the failed post)
      // can't be delivered; its Python references are leaked, not touched.
    }
  }

  bool deliver_locked() noexcept override {
    bool ok = true;
    // The done-callback has flagged a cancelled future: nothing to build.
    if (!cancel->requested.load(std::memory_order_relaxed)) {
      bool is_error = false;
      PyObject* value = result_locked(is_error);
      if (value != nullptr)
        ok = complete_future_locked(target.future, target.context, value, is_error);
    }
    target.release_with_gil();
    return ok;
  }

  void discard_locked() noexcept override { target.release_with_gil(); }

  // Interpreter lock held: the result dictionary or the exception to
  // deliver (new reference), or null when there is nothing to deliver.
  PyObject* result_locked(bool& is_error);

 private:
  TaskResult work() noexcept {
    TaskResult r;
    // A cancelled future wants nothing, and once the interpreter is exiting
    // no result can be delivered: skip the matching in both cases.
    if (cancel->requested.load(std::memory_order_relaxed) || python_gate().closed()) return r;
    try {
      std::shared_ptr<const DetectionPatternSet> patterns = capture.core->pattern_set;
      try {
        r.outcome = run_blocking_step(std::move(capture.payload), std::move(patterns),
                                      capture.fault);
      } catch (...) {
        r.outcome = fallback_outcome();
      }
#ifdef ZELVAR_TEST_HOOKS
      if (capture.fault == TestFault::kTask) throw InternalFault("injected task fault");
#endif
    } catch (const std::exception& e) {
      r.outcome.reset();
      r.fault = e.what();
    } catch (...) {
      r.outcome.reset();
      r.fault = "unknown fault";
    }
    return r;
  }

  // The pending Python error as an exception object (new reference).
  static PyObject* take_error() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value != nullptr && tb != nullptr) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
  }

  static PyObject* bridge_error(const std::string& fault) {
    PyObject* type = async_audit_error_type();
    if (type == nullptr) return take_error();
    std::string message = "Async audit task failed: " + fault;
    return PyObject_CallFunction(type, "s", message.c_str());
  }

  TaskResult result_;
};

PyObject* AsyncAuditJob::result_locked(bool& is_error) {
  is_error = static_cast<bool>(result_.fault);
  PyObject* value = nullptr;
  if (result_.fault)
    value = bridge_error(*result_.fault);
  else if (result_.outcome)
    value = audit_result_dict(*result_.outcome, capture.version, AuditResultKeys::kAsynchronous).release();
  else
    return nullptr;  // cancelled before it ran
  if (value == nullptr) {
    value = take_error();
    is_error = true;
  }
  return value;
}

#ifdef ZELVAR_TEST_HOOKS
// Test builds only: ZELVAR_TEST_ASYNC_FAULT=blocking|task makes the audits
// started while it is set fail at that point. Read on the caller's thread,
// with the interpreter lock held, so it never races os.environ changes.
TestFault requested_test_fault() {
  const char* v = std::getenv("ZELVAR_TEST_ASYNC_FAULT");
  if (v == nullptr) return TestFault::kNone;
  if (std::strcmp(v, "blocking") == 0) return TestFault::kBlockingStep;
  if (std::strcmp(v, "task") == 0) return TestFault::kTask;
  return TestFault::kNone;
}
#endif

}  // namespace

PyObject* audit_payload_async(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState& engine) -> PyRef {
    std::array<PyObject*, 1> a{};
    if (!match_args<1>(args, kwargs, "ZelvarEngine.audit_payload_async", {"payload_bytes"}, a))
      return {};
    std::string_view payload;
    if (!as_bytes(a[0], "payload_bytes", payload)) return {};
    auto job = std::make_unique<AsyncAuditJob>();
    // The task outlives the caller's bytes: it gets its own copy.
    job->capture.payload = take_payload_buffer();
    auto valid = copy_valid_payload(payload, job->capture.payload);
    if (!valid.ok()) {
      raise(valid.error());
      return {};
    }
    if (!install_exit_guard()) return {};

    job->capture.core = engine.async_core;
    job->capture.version = engine.version;
#ifdef ZELVAR_TEST_HOOKS
    job->capture.fault = requested_test_fault();
#endif
    if (!bridge_prepare(job->cancel, job->target)) return {};

    PyRef future = PyRef::borrow(job->target.future);
    FutureTarget handed = job->target;
    try {
      submit_to_audit_pool(std::move(job));
    } catch (...) {
      // The job was freed without running: its references are ours to drop.
      handed.release_with_gil();
      throw;
    }
    handed.channel->expect();
    return future;
  });
}

}  // namespace zelvar::py
