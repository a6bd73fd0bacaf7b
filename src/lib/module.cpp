// The module entry: single-phase initialisation, no module state, one
// interpreter per process.
#include <atomic>
#include <cstdint>

#include "lib/boundary.h"
#include "lib/engine_object.h"

namespace zelvar::py {
namespace {

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "zelvar_core",
    "zelvar_core: the entry point to the Zelvar governance and compliance engine.",
    0,        // no per-module state
    nullptr,  // no module-level functions
    nullptr, nullptr, nullptr, nullptr,
};

// The engine's worker threads and shared pattern set are process-wide, so
// the module belongs to the first interpreter that loads it.
std::atomic<std::int64_t> g_interpreter_id{-1};
PyObject* g_module = nullptr;  // cache slot; lives as long as the process

bool append_to_all(PyObject* module) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return false;
  }
  PyRef name = to_py("ZelvarEngine");
  return name && PyList_Append(all.get(), name.get()) == 0;
}

PyObject* init_module() {
  std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id < 0) return nullptr;
  std::int64_t expected = -1;
  if (!g_interpreter_id.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "zelvar_core does not support subinterpreters: it can only be imported "
                    "once per process, by the main interpreter");
    return nullptr;
  }
  if (g_module != nullptr) return PyRef::borrow(g_module).release();

  PyRef module = PyRef::steal(PyModule_Create(&kModule));
  if (!module) return nullptr;
  PyObject* type = engine_type();
  if (type == nullptr || !append_to_all(module.get())) return nullptr;
  if (PyModule_AddObjectRef(module.get(), "ZelvarEngine", type) != 0) return nullptr;
  g_module = PyRef::borrow(module.get()).release();
  return module.release();
}

}  // namespace
}  // namespace zelvar::py

PyMODINIT_FUNC PyInit_zelvar_core(void) {
  try {
    return zelvar::py::init_module();
  } catch (...) {
    PyErr_SetString(PyExc_ImportError, "zelvar_core failed to initialise");
    return nullptr;
  }
}
