// Small conversions shared by the product module's sections: C++ values to
// Python objects and back, and the guard that keeps C++ exceptions out of
// CPython. Failure convention: an empty PyRef / false with an exception set.
#pragma once

#include <cxxabi.h>

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "lib/py_ref.h"

namespace zelvar::product {

using py::PyRef;

inline PyRef text(std::string_view s) {
  return PyRef::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
inline PyRef number(std::uint64_t v) { return PyRef::steal(PyLong_FromUnsignedLongLong(v)); }

// A str argument as UTF-8 (valid while the object lives).
bool text_of(PyObject* obj, const char* what, std::string_view& out);
// A list or tuple of str.
bool texts_of(PyObject* obj, const char* what, std::vector<std::string>& out);

// Appends `item` to `list` (stealing it); false on failure.
bool append(PyObject* list, PyRef item);

// Runs `fn` with the interpreter lock released and takes it back on every
// path, exceptions included (an exception must not reach guarded() below,
// which raises it as a Python exception, without the lock).
template <class Fn>
auto without_gil(Fn&& fn) -> decltype(fn()) {
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { PyEval_RestoreThread(state); }
  } reacquire{PyEval_SaveThread()};
  return fn();
}

inline PyObject* release_result(PyRef r) { return r.release(); }
inline PyObject* release_result(PyObject* r) { return r; }

// Runs `body` (returning PyRef or a new PyObject*) and turns an escaping C++ exception into a
// Python exception: MemoryError, or RuntimeError naming the fault.
template <class Body>
__attribute__((no_sanitize("null"))) PyObject* guarded(Body&& body) {
  try {
    return release_result(body());
  } catch (abi::__forced_unwind&) {
    throw;  // a thread ended by the interpreter at exit: must pass through
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_RuntimeError, "zelvar internal fault: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "zelvar internal fault");
  }
  return nullptr;
}

}  // namespace zelvar::product
