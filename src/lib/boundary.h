// zelvar_core's conventions at the Python boundary, on the boundary kit of
// src/py (references, conversions, guards): raising error values, and the
// call guard every ZelvarEngine method goes through.
//
// Failure convention inside the boundary: a function returning PyRef or bool
// signals failure with an empty PyRef / false and a Python exception set.
#pragma once

#include "common/internal_fault.h"
#include "common/result.h"
#include "engine/engine_state.h"
#include "py/conversions.h"
#include "py/guarded.h"
#include "py/py_ref.h"

namespace zelvar::py {

// ---- errors ---------------------------------------------------------------

// The BaseException-derived class raised for internal faults (created once).
PyObject* internal_fault_type();
// Sets the Python exception for an error value; always returns nullptr.
PyObject* raise(const Error& error);

// ---- the call guard -------------------------------------------------------

// Reached from every method: checks that `self` is a ZelvarEngine, takes
// shared access for the duration of the call (borrow counter), runs `body`
// with the engine state, and turns any escaping C++ exception into a Python
// exception (MemoryError, or the internal fault). `body` returns PyRef.
EngineState* engine_state_of(PyObject* self);
bool acquire_shared(PyObject* self);
void release_shared(PyObject* self);

template <class Body>
PyObject* guarded_call(PyObject* self, Body&& body) {
  if (!acquire_shared(self)) return nullptr;
  PyObject* out = guarded([&] { return body(*engine_state_of(self)); }, [](const char* what) {
    raise(Error::internal(what != nullptr ? what : "unknown internal fault"));
  });
  release_shared(self);
  return out;
}

}  // namespace zelvar::py
