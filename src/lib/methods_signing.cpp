// Python methods of the signing subsystem.
#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {

PyObject* generate_keypair(PyObject* self, PyObject*) {
  return guarded_call(self, [](EngineState&) { return not_implemented("generate_keypair"); });
}

PyObject* sign_ed25519(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)args;
  (void)kwargs;
  return guarded_call(self, [](EngineState&) { return not_implemented("sign_ed25519"); });
}

PyObject* verify_ed25519(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)args;
  (void)kwargs;
  return guarded_call(self, [](EngineState&) { return not_implemented("verify_ed25519"); });
}

PyObject* sign_chain_hash(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)args;
  (void)kwargs;
  return guarded_call(self, [](EngineState&) { return not_implemented("sign_chain_hash"); });
}

PyObject* verify_chain_hash(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)args;
  (void)kwargs;
  return guarded_call(self, [](EngineState&) { return not_implemented("verify_chain_hash"); });
}

}  // namespace zelvar::py
