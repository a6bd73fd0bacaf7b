// Python methods of the ledger subsystem: the offline journal of DAC blocks.
#include "ledger/journal.h"
#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {

PyObject* queue_dac_block(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState& engine) -> PyRef {
    std::array<PyObject*, 4> a{};
    if (!match_args<4>(args, kwargs, "ZelvarEngine.queue_dac_block",
                       {"entry_id", "timestamp", "chain_hash", "signature"}, a))
      return {};
    ledger::DacJournalEntryView entry;
    if (!as_text(a[0], "entry_id", entry.entry_id) || !as_text(a[1], "timestamp", entry.timestamp_utc) ||
        !as_text(a[2], "chain_hash", entry.chain_hash) || !as_text(a[3], "signature", entry.signature))
      return {};
    entry.is_synced = false;
    auto appended = ledger::append_entry(engine.journal_path, entry);
    if (!appended.ok()) {
      raise(appended.error());
      return {};
    }
    return to_py_bool(true);
  });
}

PyObject* get_pending_ledger_count(PyObject* self, PyObject*) {
  return guarded_call(self, [](EngineState& engine) -> PyRef {
    return to_py_u64(ledger::count_pending(engine.journal_path));
  });
}

PyObject* flush_offline_queue(PyObject* self, PyObject*) {
  return guarded_call(self, [](EngineState& engine) -> PyRef {
    auto flushed = ledger::flush_journal(engine.journal_path);
    if (!flushed.ok()) {
      raise(flushed.error());
      return {};
    }
    return to_py_u64(flushed.value());
  });
}

}  // namespace zelvar::py
