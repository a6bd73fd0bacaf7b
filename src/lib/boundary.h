// The conventions every method shares at the Python boundary: argument
// matching and conversion, building results, raising error values, and the
// guard that keeps C++ exceptions from crossing into CPython.
//
// Failure convention inside the boundary: a function returning PyRef or bool
// signals failure with an empty PyRef / false and a Python exception set.
#pragma once

#include <cxxabi.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "common/internal_fault.h"
#include "common/microsec.h"
#include "common/result.h"
#include "engine/engine_state.h"
#include "lib/py_ref.h"

namespace zelvar::py {

// ---- errors ---------------------------------------------------------------

// The BaseException-derived class raised for internal faults (created once).
PyObject* internal_fault_type();
// Sets the Python exception for an error value; always returns nullptr.
PyObject* raise(const Error& error);

// ---- arguments ------------------------------------------------------------

// Matches (args, kwargs) against N required parameters with Python's own
// error wording ("ZelvarEngine.name() missing required argument ...").
// On success `out` holds borrowed references.
template <std::size_t N>
bool match_args(PyObject* args, PyObject* kwargs, const char* qualified_name,
                const std::array<const char*, N>& names, std::array<PyObject*, N>& out);

// Converts a parameter to its UTF-8 text, in place (valid for the call). A
// non-str raises "argument 'NAME': expected str, got TYPE"; a str that cannot
// be encoded passes Python's UnicodeEncodeError through.
bool as_text(PyObject* obj, const char* name, std::string_view& out);
// as_text() for N parameters in order, named as match_args() names them;
// the first failure ends the conversion.
template <std::size_t N>
bool as_texts(const std::array<PyObject*, N>& objs, const std::array<const char*, N>& names,
              std::array<std::string_view, N>& out) {
  for (std::size_t i = 0; i < N; ++i)
    if (!as_text(objs[i], names[i], out[i])) return false;
  return true;
}
// Converts a parameter that must be bytes (or a subclass) to a view of its
// contents, in place.
bool as_bytes(PyObject* obj, const char* name, std::string_view& out);

// ---- results --------------------------------------------------------------

PyRef to_py(std::string_view text);
PyRef to_py_bool(bool value);
PyRef to_py_u64(std::uint64_t value);
PyRef to_py_i64(std::int64_t value);
PyRef to_py_micros(Micros value);
PyRef to_py_double(double value);
PyRef none();

// Builds a dict key by key, in insertion order; keys are new str objects.
class DictBuilder {
 public:
  DictBuilder() : dict_(PyRef::steal(PyDict_New())) {}
  // Returns false (with the error set) if the dict or the value is missing
  // or insertion fails; once failed, later calls do nothing.
  bool set(const char* key, PyRef value);
  // The same with a key the caller made once for many dicts of one call.
  bool set(PyObject* key, PyRef value);
  bool ok() const { return ok_ && dict_; }
  PyRef finish() { return ok() ? std::move(dict_) : PyRef(); }

 private:
  PyRef dict_;
  bool ok_ = true;
};

// Appends to a new list; the same failure convention as DictBuilder.
class ListBuilder {
 public:
  ListBuilder() : list_(PyRef::steal(PyList_New(0))) {}
  bool append(PyRef value);
  bool ok() const { return ok_ && list_; }
  PyRef finish() { return ok() ? std::move(list_) : PyRef(); }

 private:
  PyRef list_;
  bool ok_ = true;
};

// ---- the call guard -------------------------------------------------------

// Reached from every method: checks that `self` is a ZelvarEngine, takes
// shared access for the duration of the call (borrow counter), runs `body`
// with the engine state, and turns any escaping C++ exception into a Python
// exception (MemoryError, or the internal fault). `body` returns PyRef.
EngineState* engine_state_of(PyObject* self);
bool acquire_shared(PyObject* self);
void release_shared(PyObject* self);

// (The forced unwinding carries no C++ object: UBSan would flag binding the
// handler's reference to it, hence no_sanitize("null").)
template <class Body>
__attribute__((no_sanitize("null"))) PyObject* guarded_call(PyObject* self, Body&& body) {
  if (!acquire_shared(self)) return nullptr;
  PyObject* out = nullptr;
  try {
    PyRef r = body(*engine_state_of(self));
    out = r.release();
  } catch (abi::__forced_unwind&) {
    // CPython ends a daemon thread that wakes up during finalisation with
    // pthread_exit, whose forced unwinding passes through here: swallowing
    // it would abort the process.
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise(Error::internal(e.what()));
  } catch (...) {
    raise(Error::internal("unknown internal fault"));
  }
  release_shared(self);
  return out;
}


}  // namespace zelvar::py

#include "lib/boundary_args.inl"
