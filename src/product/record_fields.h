// Reading the fields of Finding records for the native writers (reports,
// baselines). Those write only what the Python code they stand in for would
// write: a field they cannot read as it expects (another type, a str that is
// not valid Unicode) ends the writing with NotPlain, and the Python code
// writes instead. A failing Python call ends it with PythonFailed, its
// exception set for the caller.
#pragma once

#include <string_view>

#include "product/native_values.h"

namespace zelvar::product {

struct NotPlain {};
struct PythonFailed {};

// Attribute `name` (an interned str) of `record`.
inline PyRef record_field(PyObject* record, PyObject* name) {
  PyRef value = PyRef::steal(PyObject_GetAttr(record, name));
  if (!value) throw PythonFailed{};
  return value;
}

// A str's UTF-8, valid while the str lives.
inline std::string_view plain_text(PyObject* value) {
  if (!PyUnicode_CheckExact(value)) throw NotPlain{};
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
  if (utf8 == nullptr) {  // a lone surrogate: UTF-8 cannot hold it
    PyErr_Clear();
    throw NotPlain{};
  }
  return {utf8, static_cast<std::size_t>(size)};
}

// The items of a field that must be a list or tuple (else NotPlain),
// borrowed from it. Only for use while nothing calls back into Python,
// which could change the sequence.
struct ListItems {
  explicit ListItems(PyObject* seq) : seq(seq), list(PyList_CheckExact(seq)) {
    if (!list && !PyTuple_CheckExact(seq)) throw NotPlain{};
  }
  Py_ssize_t size() const { return list ? PyList_Size(seq) : PyTuple_Size(seq); }
  PyObject* operator[](Py_ssize_t i) const { return list ? PyList_GetItem(seq, i) : PyTuple_GetItem(seq, i); }
  PyObject* seq;
  bool list;
};

}  // namespace zelvar::product
