// The Python object that carries one engine: the object header, the engine
// state in place (constructed by the constructor after allocation,
// destroyed by the release), then the borrow counter. The counter is touched only with
// the GIL held: 0 idle, n > 0 while n calls hold shared access. No method
// takes exclusive access (the state is read-only), so nothing refuses a call.
#pragma once

#include "engine/engine_state.h"
#include "py/py_ref.h"

namespace zelvar::py {

struct EngineObject {
  PyObject_HEAD
  EngineState state;
  Py_ssize_t borrow;
};

// The ZelvarEngine class, created once per process on first need. Returns a
// borrowed reference, or nullptr with an exception set.
PyObject* engine_type();

}  // namespace zelvar::py
