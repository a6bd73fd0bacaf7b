// The two guards every boundary function uses: one that keeps C++
// exceptions from crossing into CPython, and one that releases the
// interpreter lock around core work.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <new>

#include "py/py_ref.h"

namespace zelvar::py {

inline PyObject* release_result(PyRef r) { return r.release(); }
inline PyObject* release_result(PyObject* r) { return r; }

// Runs `body` (returning PyRef or a new PyObject*) and turns an escaping C++
// exception into a Python exception: MemoryError for std::bad_alloc, else
// `raise_fault(what)`, which sets the module's own internal-fault exception.
// Returns NULL with that exception set, the one failure signal at the
// boundary. (The forced unwinding carries no C++ object: UBSan would flag
// binding the handler's reference to it, hence no_sanitize("null").)
template <class Body, class RaiseFault>
__attribute__((no_sanitize("null"))) PyObject* guarded(Body&& body, RaiseFault&& raise_fault) {
  try {
    return release_result(body());
  } catch (abi::__forced_unwind&) {
    // CPython ends a daemon thread that wakes up during finalisation with
    // pthread_exit, whose forced unwinding passes through here: swallowing
    // it would abort the process.
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_fault(e.what());
  } catch (...) {
    raise_fault(nullptr);
  }
  return nullptr;
}

// Runs `fn` with the interpreter lock released and takes it back on every
// path, exceptions included (an exception must not reach guarded() above,
// which raises it as a Python exception, without the lock).
template <class Fn>
auto without_gil(Fn&& fn) -> decltype(fn()) {
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { PyEval_RestoreThread(state); }
  } reacquire{PyEval_SaveThread()};
  return fn();
}

}  // namespace zelvar::py
