// Template part of conversions.h.
#pragma once

#include <string>

namespace zelvar::py {

template <std::size_t N>
bool match_args(PyObject* args, PyObject* kwargs, const char* qualified_name,
                const std::array<const char*, N>& names, std::array<PyObject*, N>& out) {
  // The common call passes every argument by position: take them directly,
  // without building a format string or parsing one.
  if ((kwargs == nullptr || PyDict_Size(kwargs) == 0) && args != nullptr &&
      PyTuple_Size(args) == static_cast<Py_ssize_t>(N)) {
    for (std::size_t i = 0; i < N; ++i) out[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
    return true;
  }
  // PyArg_ParseTupleAndKeywords gives Python's own wording for missing,
  // and surplus arguments; "O" leaves conversion to us. It counts
  // arguments before it looks for unknown keywords or one given twice, so
  // those cases are caught here first, in the same wording.
  if (kwargs != nullptr && args != nullptr) {
    Py_ssize_t nargs = PyTuple_Size(args);
    for (Py_ssize_t i = 0; i < nargs && i < static_cast<Py_ssize_t>(N); ++i) {
      int has = PyMapping_HasKeyString(kwargs, names[static_cast<std::size_t>(i)]);
      if (has) {
        PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zd)",
                     qualified_name, names[static_cast<std::size_t>(i)], i + 1);
        return false;
      }
    }
  }
  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) break;  // PyArg reports non-str keywords itself
      bool known = false;
      for (const char* name : names) known = known || PyUnicode_CompareWithASCIIString(key, name) == 0;
      if (!known) {
        PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument for %s()", key,
                     qualified_name);
        return false;
      }
    }
  }
  std::string format(N, 'O');
  format += ':';
  format += qualified_name;
  std::array<char*, N + 1> kwlist{};
  for (std::size_t i = 0; i < N; ++i) kwlist[i] = const_cast<char*>(names[i]);
  kwlist[N] = nullptr;
  if constexpr (N == 0) {
    return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), kwlist.data()) != 0;
  } else if constexpr (N == 1) {
    return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), kwlist.data(), &out[0]) != 0;
  } else if constexpr (N == 2) {
    return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), kwlist.data(), &out[0],
                                       &out[1]) != 0;
  } else if constexpr (N == 3) {
    return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), kwlist.data(), &out[0],
                                       &out[1], &out[2]) != 0;
  } else {
    static_assert(N == 4, "methods take at most four parameters");
    return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), kwlist.data(), &out[0],
                                       &out[1], &out[2], &out[3]) != 0;
  }
}

}  // namespace zelvar::py
