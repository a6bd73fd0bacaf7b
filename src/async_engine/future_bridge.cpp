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

PyObject* complete_future(PyObject*, PyObject* items);

PyMethodDef kCompleteDef = {"_zelvar_complete_audits", complete_future, METH_O, nullptr};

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

// Runs on the loop's thread with a flat list of (future, value, is_error)
// triples. Checks once more that the application has not cancelled each
// future meanwhile. Every future is completed even if one of them fails;
// the first failure is then reported to the loop.
PyObject* complete_future(PyObject*, PyObject* items) {
  if (!PyList_Check(items)) {
    PyErr_SetString(PyExc_TypeError, "expected a list");
    return nullptr;
  }
  PyObject* err_type = nullptr;
  PyObject* err_value = nullptr;
  PyObject* err_tb = nullptr;
  const Py_ssize_t n = PyList_Size(items);
  for (Py_ssize_t i = 0; i + 2 < n; i += 3) {
    PyObject* future = PyList_GetItem(items, i);
    PyObject* value = PyList_GetItem(items, i + 1);
    PyObject* setter = PyList_GetItem(items, i + 2) == Py_True ? g_objects.set_exception
                                                                 : g_objects.set_result;
    PyRef done = PyRef::steal(PyObject_CallMethodObjArgs(future, g_objects.done, nullptr));
    int is_done = done ? PyObject_IsTrue(done.get()) : -1;
    PyRef r;
    if (is_done == 0) r = PyRef::steal(PyObject_CallMethodObjArgs(future, setter, value, nullptr));
    if (is_done < 0 || (is_done == 0 && !r)) {
      if (err_type == nullptr)
        PyErr_Fetch(&err_type, &err_value, &err_tb);
      else
        PyErr_Clear();
    }
  }
  if (err_type != nullptr) {
    PyErr_Restore(err_type, err_value, err_tb);
    return nullptr;
  }
  Py_RETURN_NONE;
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

void LoopCompletions::add(PyObject* future, PyObject* value, bool is_error) {
  PyRef owned = PyRef::steal(value);
  if (failed_ || !owned) return;
  if (!items_) items_ = PyRef::steal(PyList_New(0));
  failed_ = !items_ || PyList_Append(items_.get(), future) != 0 ||
            PyList_Append(items_.get(), owned.get()) != 0 ||
            PyList_Append(items_.get(), is_error ? Py_True : Py_False) != 0;
}

void LoopCompletions::schedule() {
  if (!failed_ && items_) {
    PyRef args = PyRef::steal(PyTuple_Pack(2, g_objects.complete, items_.get()));
    PyRef kwargs = PyRef::steal(PyDict_New());
    PyRef method = PyRef::steal(PyObject_GetAttr(loop_, g_objects.call_soon_threadsafe));
    PyRef handle;
    if (args && kwargs && method && PyDict_SetItem(kwargs.get(), g_objects.context, context_) == 0)
      handle = PyRef::steal(PyObject_Call(method.get(), args.get(), kwargs.get()));
    failed_ = !handle;
  }
  if (failed_) PyErr_Clear();
}

}  // namespace zelvar::py
