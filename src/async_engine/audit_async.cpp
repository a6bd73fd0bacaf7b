// The asynchronous payload audit: the Python side of the call.
#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {

PyObject* audit_payload_async(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)args;
  (void)kwargs;
  return guarded_call(self, [](EngineState&) { return not_implemented("audit_payload_async"); });
}

}  // namespace zelvar::py
