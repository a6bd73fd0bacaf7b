#include "async_engine/future_bridge.h"

#include <cstdint>
#include <vector>

#include "async_engine/core/per_process.h"
#include "py/py_ref.h"

namespace zelvar::py {
namespace {

// Python objects the bridge uses on every call, created once under the lock
// (before the first job is queued) and kept for the life of the process.
struct BridgeObjects {
  PyObject* get_running_loop = nullptr;
  PyObject* copy_context = nullptr;
  PyObject* create_future = nullptr;
  PyObject* add_done_callback = nullptr;
  PyObject* add_reader = nullptr;
  PyObject* is_closed = nullptr;
  PyObject* done = nullptr;
  PyObject* set_result = nullptr;
  PyObject* set_exception = nullptr;
  PyObject* run = nullptr;
};

BridgeObjects g_objects;
bool g_objects_ready = false;

PyObject* attribute_of(const char* module, const char* name) {
  PyObject* m = PyImport_ImportModule(module);  // raw: see bridge_prepare()
  PyObject* attr = m ? PyObject_GetAttrString(m, name) : nullptr;
  Py_XDECREF(m);
  return attr;
}

bool objects_ready() {
  if (g_objects_ready) return true;
  BridgeObjects o;
  o.get_running_loop = attribute_of("asyncio", "get_running_loop");
  o.copy_context = o.get_running_loop ? attribute_of("contextvars", "copy_context") : nullptr;
  if (!o.copy_context) return false;
  o.create_future = PyUnicode_InternFromString("create_future");
  o.add_done_callback = PyUnicode_InternFromString("add_done_callback");
  o.add_reader = PyUnicode_InternFromString("add_reader");
  o.is_closed = PyUnicode_InternFromString("is_closed");
  o.done = PyUnicode_InternFromString("done");
  o.set_result = PyUnicode_InternFromString("set_result");
  o.set_exception = PyUnicode_InternFromString("set_exception");
  o.run = PyUnicode_InternFromString("run");
  if (!o.create_future || !o.add_done_callback || !o.add_reader || !o.is_closed || !o.done ||
      !o.set_result || !o.set_exception || !o.run)
    return false;  // a few leaked objects on an out-of-memory path
  g_objects = o;
  g_objects_ready = true;
  return true;
}

// The loops that have a completion channel, each known by a weak reference
// (a channel must not keep its loop alive). Read and written under the
// interpreter lock only. A forked child starts a list of its own: the
// parent's channels are shared with the parent through their eventfds.
struct LoopEntry {
  PyObject* loop_ref;  // owned weak reference
  std::shared_ptr<LoopChannel> channel;
};
std::vector<LoopEntry>* g_loops = nullptr;
std::uint64_t g_loops_generation = 0;

constexpr const char* kChannelCapsule = "zelvar.loop_channel";

// Drains one channel, on its loop's thread: completes every future that
// still wants its result. Every job is handled even if one fails; the first
// failure is then reported to the loop.
bool drain_channel_locked(LoopChannel& channel) {
  PyObject* err_type = nullptr;
  PyObject* err_value = nullptr;
  PyObject* err_tb = nullptr;
  for (auto& job : channel.take()) {
    if (job->deliver_locked()) continue;
    if (err_type == nullptr)
      PyErr_Fetch(&err_type, &err_value, &err_tb);
    else
      PyErr_Clear();
  }
  if (err_type == nullptr) return true;
  PyErr_Restore(err_type, err_value, err_tb);
  return false;
}

// The loop's reader on the channel's eventfd; its self is a capsule that
// holds the channel. It passes the exit gate (python_gate.h) like a pool
// thread would: the loop may run on a daemon thread, which CPython ends by
// forced unwinding at its next wait for the lock once finalisation begins,
// and that must never happen inside these frames. The exit hook waits for
// the reader to leave first; once the gate is closed the jobs are dropped.
PyObject* on_channel_ready(PyObject* capsule, PyObject*) {
  auto* channel =
      static_cast<std::shared_ptr<LoopChannel>*>(PyCapsule_GetPointer(capsule, kChannelCapsule));
  if (channel == nullptr) return nullptr;
  PythonGate& gate = python_gate();
  if (!gate.try_enter()) {
    // Consume the wake-up all the same, or the loop would call again at
    // once; the jobs are dropped with their Python references unreleased.
    (void)(*channel)->take();
    Py_RETURN_NONE;
  }
  const bool ok = drain_channel_locked(**channel);
  gate.leave();
  if (!ok) return nullptr;
  Py_RETURN_NONE;
}

void free_channel_capsule(PyObject* capsule) {
  delete static_cast<std::shared_ptr<LoopChannel>*>(
      PyCapsule_GetPointer(capsule, kChannelCapsule));
}

PyMethodDef kReaderDef = {"_zelvar_audits_ready", on_channel_ready, METH_NOARGS, nullptr};

// Whether the entry's loop is gone or closed: nothing will ever read its
// channel again.
bool entry_is_stale(const LoopEntry& e) {
  PyObject* loop = PyWeakref_GetObject(e.loop_ref);  // borrowed
  if (loop == nullptr) {
    PyErr_Clear();
    return true;
  }
  if (loop == Py_None) return true;
  PyRef closed = PyRef::steal(PyObject_CallMethodObjArgs(loop, g_objects.is_closed, nullptr));
  int yes = closed ? PyObject_IsTrue(closed.get()) : -1;
  if (yes < 0) PyErr_Clear();
  return yes != 0;
}

// Releases the Python references of audits that finished after their loop
// closed, and drops the entries of closed or vanished loops once none of
// their audits is still running. Run when a new loop appears, so that a
// program that makes loop after loop (one asyncio.run per job) does not
// pile them up.
void sweep_stale_loops() {
  std::vector<LoopEntry>& loops = *g_loops;
  for (std::size_t i = 0; i < loops.size();) {
    if (!entry_is_stale(loops[i])) {
      ++i;
      continue;
    }
    for (auto& job : loops[i].channel->take()) job->discard_locked();
    if (!loops[i].channel->idle()) {
      ++i;
      continue;
    }
    Py_DECREF(loops[i].loop_ref);
    loops[i] = std::move(loops.back());
    loops.pop_back();
  }
}

// The channel of the running `loop`, made and registered as the loop's
// reader on its first audit. Null with the Python error set on failure.
std::shared_ptr<LoopChannel> loop_channel(PyObject* loop) {
  if (g_loops == nullptr || g_loops_generation != fork_generation()) {
    g_loops = new std::vector<LoopEntry>();  // a child leaks the parent's list
    g_loops_generation = fork_generation();
  }
  for (const LoopEntry& e : *g_loops)
    if (PyWeakref_GetObject(e.loop_ref) == loop) return e.channel;
  sweep_stale_loops();

  std::shared_ptr<LoopChannel> channel = LoopChannel::open();
  if (!channel) {
    PyErr_SetFromErrno(PyExc_OSError);
    return nullptr;
  }
  PyRef ref = PyRef::steal(PyWeakref_NewRef(loop, nullptr));
  if (!ref) return nullptr;
  auto* held = new std::shared_ptr<LoopChannel>(channel);
  PyRef capsule = PyRef::steal(PyCapsule_New(held, kChannelCapsule, free_channel_capsule));
  if (!capsule) {
    delete held;
    return nullptr;
  }
  PyRef reader = PyRef::steal(PyCFunction_NewEx(&kReaderDef, capsule.get(), nullptr));
  PyRef fd = PyRef::steal(PyLong_FromLong(channel->fd()));
  if (!reader || !fd) return nullptr;
  PyRef added = PyRef::steal(
      PyObject_CallMethodObjArgs(loop, g_objects.add_reader, fd.get(), reader.get(), nullptr));
  if (!added) return nullptr;
  g_loops->push_back(LoopEntry{ref.release(), channel});
  return channel;
}

// The future's done-callback: its self is a capsule holding the task's
// cancel signal. A future that is done before the task delivered was
// cancelled (nothing else completes it), so no cancelled() call is needed.
constexpr const char* kCancelCapsule = "zelvar.cancel_signal";

PyObject* on_future_done(PyObject* capsule, PyObject*) {
  auto* signal = static_cast<std::shared_ptr<CancelSignal>*>(
      PyCapsule_GetPointer(capsule, kCancelCapsule));
  if (signal == nullptr) return nullptr;
  (*signal)->requested.store(true, std::memory_order_relaxed);
  Py_RETURN_NONE;
}

void free_cancel_capsule(PyObject* capsule) {
  delete static_cast<std::shared_ptr<CancelSignal>*>(
      PyCapsule_GetPointer(capsule, kCancelCapsule));
}

PyMethodDef kDoneDef = {"_zelvar_audit_done", on_future_done, METH_O, nullptr};

// The exit hook. atexit callbacks run while the interpreter is still whole
// (before finalisation proper begins), so closing the gate here and waiting
// for the threads inside guarantees that none enters later.
PyObject* on_interpreter_exit(PyObject*, PyObject*) {
  python_gate().close();
  Py_BEGIN_ALLOW_THREADS
  python_gate().wait_until_empty();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyMethodDef kExitDef = {"_zelvar_async_audit_exit", on_interpreter_exit, METH_NOARGS, nullptr};

}  // namespace

void FutureTarget::release_with_gil() {
  Py_XDECREF(loop);
  Py_XDECREF(future);
  Py_XDECREF(context);
  leak();
  channel.reset();
}

bool bridge_prepare(const std::shared_ptr<CancelSignal>& cancel, FutureTarget& out) {
  // Raw references with explicit cleanup, not PyRef: any of these calls can
  // run Python code that lets go of the lock, and a daemon thread that wakes
  // up during finalisation is ended by unwinding its stack without the lock,
  // when no destructor may touch a Python object.
  if (!objects_ready()) return false;
  FutureTarget t;
  PyObject* capsule = nullptr;
  PyObject* callback = nullptr;
  PyObject* added = nullptr;
  auto* held = new std::shared_ptr<CancelSignal>(cancel);
  bool ok = (t.loop = PyObject_CallNoArgs(g_objects.get_running_loop)) != nullptr &&
            (t.context = PyObject_CallNoArgs(g_objects.copy_context)) != nullptr &&
            (t.future = PyObject_CallMethodObjArgs(t.loop, g_objects.create_future, nullptr)) !=
                nullptr &&
            (capsule = PyCapsule_New(held, kCancelCapsule, free_cancel_capsule)) != nullptr;
  if (capsule == nullptr) delete held;  // otherwise the capsule owns it
  ok = ok && (callback = PyCFunction_NewEx(&kDoneDef, capsule, nullptr)) != nullptr &&
       (added = PyObject_CallMethodObjArgs(t.future, g_objects.add_done_callback, callback,
                                           nullptr)) != nullptr;
  Py_XDECREF(added);
  Py_XDECREF(callback);
  Py_XDECREF(capsule);
  ok = ok && (t.channel = loop_channel(t.loop)) != nullptr;
  if (!ok) {
    t.release_with_gil();
    return false;
  }
  out = t;
  return true;
}

bool install_exit_guard() {
  static bool installed = false;  // read and written under the interpreter lock
  if (installed) return true;
  PyObject* atexit = PyImport_ImportModule("atexit");
  PyObject* hook = atexit ? PyCFunction_NewEx(&kExitDef, nullptr, nullptr) : nullptr;
  PyObject* done = hook ? PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
  installed = done != nullptr;
  Py_XDECREF(done);
  Py_XDECREF(hook);
  Py_XDECREF(atexit);
  return installed;
}

PyObject* async_audit_error_type() {
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "zelvar_core.AsyncAuditError",
      "An asynchronous audit task failed outside its matching step.", PyExc_Exception, nullptr);
  return type;
}

bool complete_future_locked(PyObject* future, PyObject* context, PyObject* value,
                            bool is_error) {
  PyRef owned = PyRef::steal(value);
  PyRef done = PyRef::steal(PyObject_CallMethodObjArgs(future, g_objects.done, nullptr));
  int is_done = done ? PyObject_IsTrue(done.get()) : -1;
  if (is_done != 0) return is_done > 0;
  PyRef setter =
      PyRef::steal(PyObject_GetAttr(future, is_error ? g_objects.set_exception : g_objects.set_result));
  if (!setter) return false;
  PyRef r = PyRef::steal(
      context != nullptr
          ? PyObject_CallMethodObjArgs(context, g_objects.run, setter.get(), owned.get(), nullptr)
          : PyObject_CallFunctionObjArgs(setter.get(), owned.get(), nullptr));
  return static_cast<bool>(r);
}

}  // namespace zelvar::py
