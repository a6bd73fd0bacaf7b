// Python methods of the ledger subsystem.
#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {

PyObject* queue_dac_block(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)args;
  (void)kwargs;
  return guarded_call(self, [](EngineState&) { return not_implemented("queue_dac_block"); });
}

PyObject* get_pending_ledger_count(PyObject* self, PyObject*) {
  return guarded_call(self, [](EngineState&) { return not_implemented("get_pending_ledger_count"); });
}

PyObject* flush_offline_queue(PyObject* self, PyObject*) {
  return guarded_call(self, [](EngineState&) { return not_implemented("flush_offline_queue"); });
}

}  // namespace zelvar::py
