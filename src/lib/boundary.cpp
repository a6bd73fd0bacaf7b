#include "lib/boundary.h"

#include "lib/engine_object.h"

namespace zelvar::py {

// ---- errors ---------------------------------------------------------------

PyObject* internal_fault_type() {
  // Created once per process and kept: it must outlive every module object.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "zelvar_core.InternalFault",
      "An unrecoverable internal failure of the engine. Derives from BaseException so that "
      "handlers for Exception do not swallow it.",
      PyExc_BaseException, nullptr);
  return type;
}

PyObject* raise(const Error& error) {
  switch (error.kind) {
    case ErrorKind::kValueError:
      PyErr_SetString(PyExc_ValueError, error.message.c_str());
      break;
    case ErrorKind::kIOError:
      PyErr_SetString(PyExc_OSError, error.message.c_str());
      break;
    case ErrorKind::kInternalFault: {
      PyObject* type = internal_fault_type();
      if (type == nullptr) return nullptr;  // creating the class failed; that error stands
      PyErr_SetString(type, error.message.empty() ? "internal fault" : error.message.c_str());
      break;
    }
  }
  return nullptr;
}

// ---- the call guard -------------------------------------------------------

EngineState* engine_state_of(PyObject* self) {
  return &reinterpret_cast<EngineObject*>(self)->state;
}

bool acquire_shared(PyObject* self) {
  PyObject* type = engine_type();
  if (type == nullptr) return false;
  int is = PyObject_IsInstance(self, type);
  if (is < 0) return false;
  if (is == 0) {
    PyErr_SetString(PyExc_TypeError, "descriptor requires a 'ZelvarEngine' object");
    return false;
  }
  auto* obj = reinterpret_cast<EngineObject*>(self);
  ++obj->borrow;
  return true;
}

void release_shared(PyObject* self) { --reinterpret_cast<EngineObject*>(self)->borrow; }

}  // namespace zelvar::py
