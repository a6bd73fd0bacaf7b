// Rule confirmation for the scanner: the confirmation of a compiled rule set
// (built-in rows by the product's policy table, rule files by their
// `confirm:` blocks), and the confirmation step on its own for checking
// `confirm:` blocks from Python.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "product/confirm_section.h"
#include "product/sections.h"
#include "rules/builtin_confirm.h"
#include "rules/confirm.h"
#include "rules/rule_confirmation.h"

namespace zelvar::product {
namespace {

constexpr const char* kConfirmationCapsule = "zelvar._native.RuleConfirmation";
using Confirmation = std::shared_ptr<const scanner::LineConfirmation>;

void free_confirmation(PyObject* capsule) {
  delete static_cast<Confirmation*>(PyCapsule_GetPointer(capsule, kConfirmationCapsule));
}

bool text_of(PyObject* obj, std::string_view& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!data) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

// For each line, the confirmed value or None.
PyObject* confirm_lines_body(PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"lines", "pattern", "group", "min_entropy", "min_length",
                                   "placeholders", "not_pattern", "checksum", nullptr};
  PyObject* lines = nullptr;
  const char* pattern = nullptr;
  const char* group = "";
  double min_entropy = 0;
  Py_ssize_t min_length = 0;
  int placeholders = 0;
  const char* not_pattern = "";
  const char* checksum = "";
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Os|$sdnpss:_confirm_lines", const_cast<char**>(keywords),
                                   &lines, &pattern, &group, &min_entropy, &min_length, &placeholders,
                                   &not_pattern, &checksum)) {
    return nullptr;
  }
  if (min_length < 0) {
    PyErr_SetString(PyExc_ValueError, "min_length must not be negative");
    return nullptr;
  }
  rules::ConfirmSpec spec{pattern, group, min_entropy, static_cast<std::size_t>(min_length),
                          placeholders != 0, not_pattern, checksum};
  auto confirmer = rules::Confirmer::compile(spec);
  if (!confirmer.ok()) {
    PyErr_SetString(PyExc_ValueError, confirmer.error().message.c_str());
    return nullptr;
  }
  py::PyRef seq = py::PyRef::steal(PySequence_Fast(lines, "lines must be a sequence of str"));
  if (!seq) return nullptr;
  const Py_ssize_t n = PySequence_Size(seq.get());
  if (n < 0) return nullptr;
  py::PyRef out = py::PyRef::steal(PyList_New(n));
  if (!out) return nullptr;
  std::string value;
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::PyRef item = py::PyRef::steal(PySequence_GetItem(seq.get(), i));
    if (!item) return nullptr;
    std::string_view line;
    if (!text_of(item.get(), line)) return nullptr;
    py::PyRef result = confirmer.value().confirm(line, &value)
                           ? py::PyRef::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())))
                           : py::PyRef::borrow(Py_None);
    if (!result) return nullptr;
    PyList_SetItem(out.get(), i, result.release());
  }
  return out.release();
}

PyObject* confirm_lines(PyObject*, PyObject* args, PyObject* kwargs) {
  try {
    return confirm_lines_body(args, kwargs);
  } catch (...) {
    PyErr_SetString(PyExc_MemoryError, "out of memory while confirming lines");
    return nullptr;
  }
}

// The confirmation of each built-in row: a dict of confirm keys, or None.
PyObject* builtin_confirm_body() {
  py::PyRef out = py::PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rules::BUILTIN_CONFIRM.size())));
  if (!out) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& row : rules::BUILTIN_CONFIRM) {
    py::PyRef confirm = py::PyRef::borrow(Py_None);
    if (row) {
      const rules::BuiltinConfirm& c = *row;
      confirm = py::PyRef::steal(Py_BuildValue(
          "{s:s#,s:s#,s:d,s:n,s:O,s:s#}", "pattern", c.pattern.data(), static_cast<Py_ssize_t>(c.pattern.size()),
          "group", c.group.data(), static_cast<Py_ssize_t>(c.group.size()), "min_entropy", c.min_entropy,
          "min_length", static_cast<Py_ssize_t>(c.min_length), "placeholders", c.placeholders ? Py_True : Py_False,
          "not_pattern", c.not_pattern.data(), static_cast<Py_ssize_t>(c.not_pattern.size())));
      if (!confirm) return nullptr;
    }
    PyList_SetItem(out.get(), i++, confirm.release());
  }
  return out.release();
}

PyObject* builtin_confirm(PyObject*, PyObject*) {
  try {
    return builtin_confirm_body();
  } catch (...) {
    PyErr_SetString(PyExc_MemoryError, "out of memory");
    return nullptr;
  }
}

PyObject* capsule_of(Confirmation confirmation) {
  auto* holder = new Confirmation(std::move(confirmation));
  PyObject* capsule = PyCapsule_New(holder, kConfirmationCapsule, free_confirmation);
  if (!capsule) delete holder;
  return capsule;
}

// A confirm spec from Python: (pattern, group, min_entropy, min_length,
// placeholders, not_pattern, checksum), or None.
bool spec_of(PyObject* obj, std::optional<rules::ConfirmSpec>& out) {
  if (obj == Py_None) {
    out.reset();
    return true;
  }
  const char *pattern, *group, *not_pattern, *checksum;
  double min_entropy;
  Py_ssize_t min_length;
  int placeholders;
  if (!PyArg_ParseTuple(obj, "ssdnpss;a confirm spec is (pattern, group, min_entropy, min_length, placeholders, "
                             "not_pattern, checksum)",
                        &pattern, &group, &min_entropy, &min_length, &placeholders, &not_pattern, &checksum)) {
    return false;
  }
  if (min_length < 0) {
    PyErr_SetString(PyExc_ValueError, "min_length must not be negative");
    return false;
  }
  out = rules::ConfirmSpec{pattern, group, min_entropy, static_cast<std::size_t>(min_length), placeholders != 0,
                           not_pattern, checksum};
  return true;
}

// confirmation(builtin_rows, specs, deferred=False) -> capsule, or None when
// no rule asks for confirmation. Database order: the built-in rows, then the
// rules with patterns (one spec or None each). Raises ValueError((index into
// specs, reason)); with `deferred` (specs checked before) each spec is
// compiled on its rule's first hit instead, and nothing is raised.
PyObject* confirmation_body(PyObject* args) {
  PyObject *rows_obj, *specs_obj;
  int deferred = 0;
  if (!PyArg_ParseTuple(args, "OO|p:confirmation", &rows_obj, &specs_obj, &deferred)) return nullptr;
  py::PyRef rows = py::PyRef::steal(PySequence_Fast(rows_obj, "builtin rows must be a sequence"));
  py::PyRef specs = py::PyRef::steal(PySequence_Fast(specs_obj, "specs must be a sequence"));
  if (!rows || !specs) return nullptr;
  std::vector<std::optional<rules::ConfirmSpec>> all;
  bool any = false;
  const Py_ssize_t n_rows = PySequence_Size(rows.get());
  for (Py_ssize_t i = 0; i < n_rows; ++i) {
    py::PyRef item = py::PyRef::steal(PySequence_GetItem(rows.get(), i));
    if (!item) return nullptr;
    const long row = PyLong_AsLong(item.get());
    if (row == -1 && PyErr_Occurred()) return nullptr;
    if (row < 0 || static_cast<std::size_t>(row) >= rules::BUILTIN_CONFIRM.size()) {
      PyErr_SetString(PyExc_ValueError, "no such built-in row");
      return nullptr;
    }
    const auto& confirm = rules::BUILTIN_CONFIRM[static_cast<std::size_t>(row)];
    all.emplace_back(confirm ? std::optional(rules::to_spec(*confirm)) : std::nullopt);
    any = any || confirm.has_value();
  }
  const Py_ssize_t n_specs = PySequence_Size(specs.get());
  for (Py_ssize_t i = 0; i < n_specs; ++i) {
    py::PyRef item = py::PyRef::steal(PySequence_GetItem(specs.get(), i));
    if (!item || !spec_of(item.get(), all.emplace_back())) return nullptr;
    any = any || all.back().has_value();
  }
  if (!any) return py::PyRef::borrow(Py_None).release();
  if (deferred) return capsule_of(rules::RuleConfirmation::deferred(std::move(all)));
  std::size_t failed = 0;
  auto compiled = rules::RuleConfirmation::compile(all, &failed);
  if (!compiled.ok()) {
    const Py_ssize_t index = failed >= static_cast<std::size_t>(n_rows) ? static_cast<Py_ssize_t>(failed) - n_rows : -1;
    // One argument, the pair: ValueError((index, reason)).
    py::PyRef err = py::PyRef::steal(Py_BuildValue("((ns))", index, compiled.error().message.c_str()));
    if (err) PyErr_SetObject(PyExc_ValueError, err.get());
    return nullptr;
  }
  return capsule_of(std::move(compiled).value());
}

PyObject* confirmation(PyObject*, PyObject* args) {
  try {
    return confirmation_body(args);
  } catch (...) {
    PyErr_SetString(PyExc_MemoryError, "out of memory while compiling rule confirmations");
    return nullptr;
  }
}

PyMethodDef kMethods[] = {
    {"confirmation", confirmation, METH_VARARGS,
     "confirmation(builtin_rows, specs, deferred=False)\n--\n\nThe compiled confirmation of a rule set, or None."},
    {"_confirm_lines", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(confirm_lines)),
     METH_VARARGS | METH_KEYWORDS,
     "_confirm_lines(lines, pattern, *, group='', min_entropy=0.0, min_length=0, placeholders=False, "
     "not_pattern='', checksum='')\n--\n\nThe confirmed value of each line, or None where the line holds no real hit."},
    {"_builtin_confirm", builtin_confirm, METH_NOARGS,
     "_builtin_confirm()\n--\n\nThe confirm spec (a dict) or None of each built-in detection row."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool confirmation_of(PyObject* capsule, std::shared_ptr<const scanner::LineConfirmation>& out) {
  if (capsule == Py_None) {
    out.reset();
    return true;
  }
  auto* held = static_cast<Confirmation*>(PyCapsule_GetPointer(capsule, kConfirmationCapsule));
  if (!held) return false;
  out = *held;
  return true;
}

bool add_confirm_section(PyObject* module) { return PyModule_AddFunctions(module, kMethods) == 0; }

}  // namespace zelvar::product
