// The Python object that carries one engine: the object header, the engine
// state (owned), then the borrow counter. The counter is touched only with
// the GIL held: 0 idle, n > 0 while n calls hold shared access, -1 would be
// exclusive access, which no method takes.
#pragma once

#include "lib/engine_state.h"
#include "lib/py_ref.h"

namespace zelvar::py {

struct EngineObject {
  PyObject_HEAD
  EngineState* state;
  Py_ssize_t borrow;
};

// The ZelvarEngine class, created once per process on first need. Returns a
// borrowed reference, or nullptr with an exception set.
PyObject* engine_type();

}  // namespace zelvar::py
