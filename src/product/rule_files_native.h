// Rule files for the product: the files below a directory, and one file's
// rules as written (the engine's reading of its keys, plus every other key
// as plain data for the typed layer to check), or why the engine's reading
// rejects it, with the line.
#pragma once

#include "py/py_ref.h"

namespace zelvar::product {

PyObject* rule_files(PyObject* module, PyObject* dir);
PyObject* read_rule_file(PyObject* module, PyObject* path);

}  // namespace zelvar::product
