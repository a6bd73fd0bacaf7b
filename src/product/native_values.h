// Small conversions shared by the product module's sections: C++ values to
// Python objects and back, and the boundary kit's guards (src/py) with this
// module's internal fault. Failure convention: an empty PyRef / false with an
// exception set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "py/guarded.h"
#include "py/py_ref.h"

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

using py::without_gil;

// py::guarded() with this module's internal fault: RuntimeError naming it.
template <class Body>
PyObject* guarded(Body&& body) {
  return py::guarded(std::forward<Body>(body), [](const char* what) {
    if (what != nullptr)
      PyErr_Format(PyExc_RuntimeError, "zelvar internal fault: %s", what);
    else
      PyErr_SetString(PyExc_RuntimeError, "zelvar internal fault");
  });
}

}  // namespace zelvar::product
