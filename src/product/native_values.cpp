#include "product/native_values.h"

namespace zelvar::product {

bool text_of(PyObject* obj, const char* what, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s: expected str", what);
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool texts_of(PyObject* obj, const char* what, std::vector<std::string>& out) {
  PyRef seq = PyRef::steal(PySequence_Fast(obj, what));
  if (!seq) return false;
  Py_ssize_t n = PySequence_Size(seq.get());
  if (n < 0) return false;
  out.reserve(out.size() + static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef item = PyRef::steal(PySequence_GetItem(seq.get(), i));
    std::string_view s;
    if (!item || !text_of(item.get(), what, s)) return false;
    out.emplace_back(s);
  }
  return true;
}

bool append(PyObject* list, PyRef item) {
  return item && PyList_Append(list, item.get()) == 0;
}

}  // namespace zelvar::product
