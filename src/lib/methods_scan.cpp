// Python methods of the scan subsystem.
#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {

PyObject* scan_directory_detailed(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)args;
  (void)kwargs;
  return guarded_call(self, [](EngineState&) { return not_implemented("scan_directory_detailed"); });
}

PyObject* scan_directory(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)args;
  (void)kwargs;
  return guarded_call(self, [](EngineState&) { return not_implemented("scan_directory"); });
}

}  // namespace zelvar::py
