// The ZelvarEngine class: constructor, release, the method table and the
// type slots.
#include "lib/engine_object.h"

#include <cstdlib>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {
namespace {

static_assert(std::is_nothrow_move_constructible_v<EngineState>,
              "the constructor moves the state into the allocated object, where nothing may throw");

// ---- construction and release ---------------------------------------------

PyObject* engine_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, 0> none{};
  if (!match_args<0>(args, kwargs, "ZelvarEngine.__new__", {}, none)) return nullptr;

  std::optional<EngineState> state;
  try {
    auto built = build_engine_state();
    if (!built.ok()) return raise(built.error());
    state.emplace(std::move(built).value());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise(Error::internal(e.what()));
  }

  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (self == nullptr) return nullptr;  // `state` is released on the way out
  auto* obj = reinterpret_cast<EngineObject*>(self);
  new (&obj->state) EngineState(std::move(*state));  // moving only hands over handles: cannot throw
  obj->borrow = 0;
  return self;
}

void engine_dealloc(PyObject* self) {
  auto* obj = reinterpret_cast<EngineObject*>(self);
  obj->state.~EngineState();  // running async audits hold their own pattern-set handles
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

// ---- methods ----------------------------------------------------------------

#define ZELVAR_ARGS(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

PyMethodDef kMethods[] = {
    {"scan_directory_detailed", ZELVAR_ARGS(scan_directory_detailed), METH_VARARGS | METH_KEYWORDS,
     "scan_directory_detailed($self, dir_path)\n--\n\n"
     "Detailed code scanner returning file_path:line_number findings and multi-jurisdiction rule IDs"},
    {"generate_keypair", generate_keypair, METH_NOARGS,
     "generate_keypair($self)\n--\n\nGenerate fresh Ed25519 keypair for local identity"},
    {"sign_ed25519", ZELVAR_ARGS(sign_ed25519), METH_VARARGS | METH_KEYWORDS,
     "sign_ed25519($self, chain_hash, private_key_hex)\n--\n\n"
     "Asymmetrically sign DAC block hash with local Ed25519 private key"},
    {"verify_ed25519", ZELVAR_ARGS(verify_ed25519), METH_VARARGS | METH_KEYWORDS,
     "verify_ed25519($self, chain_hash, signature_hex, public_key_hex)\n--\n\n"
     "Verify Ed25519 signature in constant time with public key"},
    {"generate_healing_payload", ZELVAR_ARGS(generate_healing_payload),
     METH_VARARGS | METH_KEYWORDS,
     "generate_healing_payload($self, rule_id, default_name, severity, statute_ref)\n--\n\n"
     "Generate dynamic domain-agnostic self-healing payload for a rule violation"},
    {"load_rules_from_dir", ZELVAR_ARGS(load_rules_from_dir), METH_VARARGS | METH_KEYWORDS,
     "load_rules_from_dir($self, gov_dir)\n--\n\n"
     "Dynamically load and parse all .zelvar rules from governance directory"},
    {"audit_payload", ZELVAR_ARGS(audit_payload), METH_VARARGS | METH_KEYWORDS,
     "audit_payload($self, payload_bytes)\n--\n\nSynchronous zero-copy payload audit gate"},
    {"audit_payload_async", ZELVAR_ARGS(audit_payload_async), METH_VARARGS | METH_KEYWORDS,
     "audit_payload_async($self, payload_bytes)\n--\n\n"
     "Asynchronous non-blocking payload audit gate for async web service workers and async "
     "runtimes"},
    {"queue_dac_block", ZELVAR_ARGS(queue_dac_block), METH_VARARGS | METH_KEYWORDS,
     "queue_dac_block($self, entry_id, timestamp, chain_hash, signature)\n--\n\n"
     "Enqueue signed DAC block into persistent offline journal"},
    {"get_pending_ledger_count", get_pending_ledger_count, METH_NOARGS,
     "get_pending_ledger_count($self)\n--\n\n"
     "Return total pending unsynced DAC blocks queued on local disk"},
    {"flush_offline_queue", flush_offline_queue, METH_NOARGS,
     "flush_offline_queue($self)\n--\n\n"
     "Mark all queued local journal blocks as synced after hub connection recovers"},
    {"scan_directory", ZELVAR_ARGS(scan_directory), METH_VARARGS | METH_KEYWORDS,
     "scan_directory($self, dir_path)\n--\n\nParallel multi-threaded zero-copy directory scanner"},
    {"sign_chain_hash", ZELVAR_ARGS(sign_chain_hash), METH_VARARGS | METH_KEYWORDS,
     "sign_chain_hash($self, chain_hash, secret_key)\n--\n\n"
     "Sign DAC block hash with HMAC-SHA256 (Enterprise Hub mode)"},
    {"verify_chain_hash", ZELVAR_ARGS(verify_chain_hash), METH_VARARGS | METH_KEYWORDS,
     "verify_chain_hash($self, chain_hash, signature, secret_key)\n--\n\n"
     "Verify HMAC-SHA256 DAC block hash signature"},
    {"get_statutory_mappings", ZELVAR_ARGS(get_statutory_mappings), METH_VARARGS | METH_KEYWORDS,
     "get_statutory_mappings($self, rule_id)\n--\n\nLook up statutory legal mappings for a given rule ID"},
    {"version", version, METH_NOARGS, "version($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

#undef ZELVAR_ARGS

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(engine_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(engine_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_doc, const_cast<char*>("ZelvarEngine()\n--\n\nThe core Zelvar governance engine.")},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: the class is final. No dict or weakref slot.
PyType_Spec kSpec = {
    "builtins.ZelvarEngine",
    static_cast<int>(sizeof(EngineObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    kSlots,
};

}  // namespace

PyObject* engine_type() {
  static PyObject* type = nullptr;  // one class per process, kept for its lifetime
  if (type == nullptr) type = PyType_FromSpec(&kSpec);
  return type;
}

PyObject* version(PyObject* self, PyObject*) {
  return guarded_call(self, [](EngineState& engine) {
#ifdef ZELVAR_TEST_HOOKS
    // Lets the tests see an internal fault cross the boundary.
    if (std::getenv("ZELVAR_TEST_FAULT_IN_VERSION") != nullptr) throw InternalFault("injected fault");
#endif
    return to_py(engine.version);
  });
}

}  // namespace zelvar::py
