/*
 * Implements the argument conversions and result builders declared in py/conversions.h, keeping
 * its convention of an empty PyRef or false with a Python exception set. Both builders remember
 * their first failure in ok_, so a caller can chain set() or append() calls and check only at
 * finish().
 */
#include "py/conversions.h"

namespace zelvar::py {

// ---- arguments ------------------------------------------------------------

namespace {

// Always returns false, so callers can return its result directly. If the type name cannot be
// fetched, that exception stays set instead; otherwise an int passed as relative reads "argument
// 'relative': expected str, got int".
bool conversion_error(PyObject* obj, const char* name, const char* expected) {
  PyRef type_name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  if (!type_name) return false;
  PyErr_Format(PyExc_TypeError, "argument '%s': expected %s, got %U", name, expected,
               type_name.get());
  return false;
}

}  // namespace

bool as_text(PyObject* obj, const char* name, std::string_view& out) {
  if (!PyUnicode_Check(obj)) return conversion_error(obj, name, "str");
  Py_ssize_t size = 0;
  // The UTF-8 buffer is cached inside the str object, so the view holds without a copy as long as
  // obj lives.
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;  // UnicodeEncodeError passes through
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool as_bytes(PyObject* obj, const char* name, std::string_view& out) {
  // PyBytes_Check also accepts subclasses of bytes; the view points into the object's own storage.
  if (!PyBytes_Check(obj)) return conversion_error(obj, name, "bytes");
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(obj, &data, &size) != 0) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

// ---- results --------------------------------------------------------------

PyRef to_py(std::string_view text) {
  return PyRef::steal(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

PyRef to_py_bool(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }
PyRef to_py_u64(std::uint64_t value) { return PyRef::steal(PyLong_FromUnsignedLongLong(value)); }
PyRef to_py_i64(std::int64_t value) { return PyRef::steal(PyLong_FromLongLong(value)); }
PyRef to_py_double(double value) { return PyRef::steal(PyFloat_FromDouble(value)); }
PyRef none() { return PyRef::borrow(Py_None); }

// The value is split into 64-bit halves: a zero high half is a plain conversion, otherwise the int
// is rebuilt as (high << 64) | low, so 2^64 + 5 becomes (1 << 64) | 5.
PyRef to_py_micros(Micros value) {
  auto high = static_cast<std::uint64_t>(value >> 64);
  auto low = static_cast<std::uint64_t>(value);
  if (high == 0) return to_py_u64(low);
  PyRef hi = to_py_u64(high);
  PyRef lo = to_py_u64(low);
  PyRef shift = to_py_u64(64);
  if (!hi || !lo || !shift) return {};
  PyRef shifted = PyRef::steal(PyNumber_Lshift(hi.get(), shift.get()));
  if (!shifted) return {};
  return PyRef::steal(PyNumber_Or(shifted.get(), lo.get()));
}

bool DictBuilder::set(const char* key, PyRef value) {
  if (!ok()) return false;
  // A missing value from a failed conversion marks the builder failed and leaves that conversion's
  // exception set.
  if (!value) return ok_ = false;
  // Keys are new str objects per call, as documented; not interned.
  PyRef k = to_py(key);
  // PyDict_SetItem takes its own reference, so value's is dropped on return either way.
  if (!k || PyDict_SetItem(dict_.get(), k.get(), value.get()) != 0) return ok_ = false;
  return true;
}

bool DictBuilder::set(PyObject* key, PyRef value) {
  if (!ok()) return false;
  if (!value || PyDict_SetItem(dict_.get(), key, value.get()) != 0) return ok_ = false;
  return true;
}

bool ListBuilder::append(PyRef value) {
  if (!ok()) return false;
  if (!value || PyList_Append(list_.get(), value.get()) != 0) return ok_ = false;
  return true;
}

}  // namespace zelvar::py
