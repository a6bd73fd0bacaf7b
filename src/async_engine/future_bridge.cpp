#include "async_engine/future_bridge.h"

#include "lib/boundary.h"

namespace zelvar::py {
namespace {

// Python objects the bridge uses on every call, created once under the lock
// (before the first job is queued) and kept for the life of the process.
struct BridgeObjects {
  PyObject* get_running_loop = nullptr;
  PyObject* copy_context = nullptr;
  PyObject* create_future = nullptr;
  PyObject* add_done_callback = nullptr;
  PyObject* call_soon_threadsafe = nullptr;
  PyObject* done = nullptr;
  PyObject* set_result = nullptr;
  PyObject* set_exception = nullptr;
  PyObject* context = nullptr;
  PyObject* complete = nullptr;  // complete_future, below
};

BridgeObjects g_objects;
bool g_objects_ready = false;

PyObject* complete_future(PyObject*, PyObject* args);

PyMethodDef kCompleteDef = {"_zelvar_complete_audit", complete_future, METH_VARARGS,
                            nullptr};

PyObject* attribute_of(const char* module, const char* name) {
  PyRef m = PyRef::steal(PyImport_ImportModule(module));
  if (!m) return nullptr;
  return PyObject_GetAttrString(m.get(), name);
}

bool objects_ready() {
  if (g_objects_ready) return true;
  BridgeObjects o;
  o.get_running_loop = attribute_of("asyncio", "get_running_loop");
  o.copy_context = o.get_running_loop ? attribute_of("contextvars", "copy_context") : nullptr;
  if (!o.copy_context) return false;
  o.create_future = PyUnicode_InternFromString("create_future");
  o.add_done_callback = PyUnicode_InternFromString("add_done_callback");
  o.call_soon_threadsafe = PyUnicode_InternFromString("call_soon_threadsafe");
  o.done = PyUnicode_InternFromString("done");
  o.set_result = PyUnicode_InternFromString("set_result");
  o.set_exception = PyUnicode_InternFromString("set_exception");
  o.context = PyUnicode_InternFromString("context");
  o.complete = PyCFunction_NewEx(&kCompleteDef, nullptr, nullptr);
  if (!o.create_future || !o.add_done_callback || !o.call_soon_threadsafe || !o.done ||
      !o.set_result || !o.set_exception || !o.context || !o.complete)
    return false;  // a few leaked objects on an out-of-memory path
  g_objects = o;
  g_objects_ready = true;
  return true;
}

// Runs on the loop's thread: (future, value, is_error). Checks once more that
// the application has not cancelled the future meanwhile.
PyObject* complete_future(PyObject*, PyObject* args) {
  PyObject* future = nullptr;
  PyObject* value = nullptr;
  PyObject* is_error = nullptr;
  if (!PyArg_UnpackTuple(args, "_zelvar_complete_audit", 3, 3, &future, &value, &is_error))
    return nullptr;
  PyRef done = PyRef::steal(PyObject_CallMethodObjArgs(future, g_objects.done, nullptr));
  if (!done) return nullptr;
  int is_done = PyObject_IsTrue(done.get());
  if (is_done < 0) return nullptr;
  if (is_done) Py_RETURN_NONE;
  PyObject* setter = is_error == Py_True ? g_objects.set_exception : g_objects.set_result;
  return PyObject_CallMethodObjArgs(future, setter, value, nullptr);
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

thread_local bool t_thread_state_pinned = false;

}  // namespace

void FutureTarget::release_with_gil() {
  Py_XDECREF(loop);
  Py_XDECREF(future);
  Py_XDECREF(context);
  leak();
}

bool bridge_prepare(const std::shared_ptr<CancelSignal>& cancel, FutureTarget& out) {
  if (!objects_ready()) return false;
  PyRef loop = PyRef::steal(PyObject_CallNoArgs(g_objects.get_running_loop));
  if (!loop) return false;
  PyRef context = PyRef::steal(PyObject_CallNoArgs(g_objects.copy_context));
  if (!context) return false;
  PyRef future =
      PyRef::steal(PyObject_CallMethodObjArgs(loop.get(), g_objects.create_future, nullptr));
  if (!future) return false;

  auto* held = new std::shared_ptr<CancelSignal>(cancel);
  PyRef capsule = PyRef::steal(PyCapsule_New(held, kCancelCapsule, free_cancel_capsule));
  if (!capsule) {
    delete held;
    return false;
  }
  PyRef callback = PyRef::steal(PyCFunction_NewEx(&kDoneDef, capsule.get(), nullptr));
  if (!callback) return false;
  PyRef added = PyRef::steal(
      PyObject_CallMethodObjArgs(future.get(), g_objects.add_done_callback, callback.get(),
                                 nullptr));
  if (!added) return false;

  out.loop = loop.release();
  out.future = future.release();
  out.context = context.release();
  return true;
}

bool install_exit_guard() {
  static bool installed = false;  // read and written under the interpreter lock
  if (installed) return true;
  PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  PyRef hook = PyRef::steal(PyCFunction_NewEx(&kExitDef, nullptr, nullptr));
  if (!hook) return false;
  PyRef done = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  if (!done) return false;
  installed = true;
  return true;
}

PyObject* async_audit_error_type() {
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "zelvar_core.AsyncAuditError",
      "An asynchronous audit task failed outside its matching step.", PyExc_Exception, nullptr);
  return type;
}

WorkerPython::WorkerPython() : pinning_(!t_thread_state_pinned), state_(PyGILState_Ensure()) {
  t_thread_state_pinned = true;
}

WorkerPython::~WorkerPython() {
  // The first entry on a thread leaves its thread state in place (the
  // counter stays at one) and only lets go of the lock.
  if (pinning_)
    (void)PyEval_SaveThread();
  else
    PyGILState_Release(state_);
}

bool future_done_locked(PyObject* future) {
  PyRef done = PyRef::steal(PyObject_CallMethodObjArgs(future, g_objects.done, nullptr));
  int is_done = done ? PyObject_IsTrue(done.get()) : -1;
  if (is_done < 0) {
    PyErr_Clear();
    return true;
  }
  return is_done != 0;
}

void bridge_deliver_locked(FutureTarget& target, PyObject* value, bool is_error) {
  PyRef owned = PyRef::steal(value);
  if (owned) {
    PyRef args = PyRef::steal(
        PyTuple_Pack(4, g_objects.complete, target.future, owned.get(), is_error ? Py_True : Py_False));
    PyRef kwargs = PyRef::steal(PyDict_New());
    bool scheduled = args && kwargs &&
                     PyDict_SetItem(kwargs.get(), g_objects.context, target.context) == 0;
    if (scheduled) {
      PyRef method = PyRef::steal(PyObject_GetAttr(target.loop, g_objects.call_soon_threadsafe));
      PyRef handle = method ? PyRef::steal(PyObject_Call(method.get(), args.get(), kwargs.get()))
                            : PyRef();
      scheduled = static_cast<bool>(handle);
    }
    // Not scheduled: the loop is closed (or memory ran out); nobody can
    // await the future on that loop any more, so there is no one to tell.
    if (!scheduled) PyErr_Clear();
  }
  target.release_with_gil();
}

}  // namespace zelvar::py
