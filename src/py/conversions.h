// Conversions at the Python boundary: matching and converting arguments,
// building results.
//
// Failure convention: a function returning PyRef or bool signals failure
// with an empty PyRef / false and a Python exception set.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/microsec.h"
#include "py/py_ref.h"

namespace zelvar::py {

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

}  // namespace zelvar::py

#include "py/match_args.inl"
