// Python methods of the governance subsystem.
#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {

PyObject* generate_healing_payload(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)args;
  (void)kwargs;
  return guarded_call(self, [](EngineState&) { return not_implemented("generate_healing_payload"); });
}

PyObject* load_rules_from_dir(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)args;
  (void)kwargs;
  return guarded_call(self, [](EngineState&) { return not_implemented("load_rules_from_dir"); });
}

PyObject* get_statutory_mappings(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)args;
  (void)kwargs;
  return guarded_call(self, [](EngineState&) { return not_implemented("get_statutory_mappings"); });
}

}  // namespace zelvar::py
