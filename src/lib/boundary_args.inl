// Template part of boundary.h.
#pragma once

#include <string>

namespace zelvar::py {

template <std::size_t N>
bool match_args(PyObject* args, PyObject* kwargs, const char* qualified_name,
                const std::array<const char*, N>& names, std::array<PyObject*, N>& out) {
  // PyArg_ParseTupleAndKeywords gives Python's own wording for missing,
  // surplus, unknown and doubly given arguments; "O" leaves conversion to us.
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
