// The sixteen methods of ZelvarEngine, one definition file per subsystem
// (methods_<subsystem>.cpp). Methods with parameters take (args, kwargs);
// the four without take nothing beyond self.
#pragma once

#include "py/py_ref.h"

namespace zelvar::py {

// scan: methods_scan.cpp
PyObject* scan_directory_detailed(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* scan_directory(PyObject* self, PyObject* args, PyObject* kwargs);
// signing: methods_signing.cpp
PyObject* generate_keypair(PyObject* self, PyObject* unused);
PyObject* sign_ed25519(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* verify_ed25519(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* sign_chain_hash(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* verify_chain_hash(PyObject* self, PyObject* args, PyObject* kwargs);
// governance: methods_governance.cpp
PyObject* generate_healing_payload(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* load_rules_from_dir(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* get_statutory_mappings(PyObject* self, PyObject* args, PyObject* kwargs);
// audit: methods_audit.cpp; asynchronous audit: src/async_engine/
PyObject* audit_payload(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* audit_payload_async(PyObject* self, PyObject* args, PyObject* kwargs);
// ledger: methods_ledger.cpp
PyObject* queue_dac_block(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* get_pending_ledger_count(PyObject* self, PyObject* unused);
PyObject* flush_offline_queue(PyObject* self, PyObject* unused);
// engine: engine_object.cpp
PyObject* version(PyObject* self, PyObject* unused);

}  // namespace zelvar::py
