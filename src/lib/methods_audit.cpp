// Python methods of the audit subsystem.
#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {

PyObject* audit_payload(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)args;
  (void)kwargs;
  return guarded_call(self, [](EngineState&) { return not_implemented("audit_payload"); });
}

}  // namespace zelvar::py
