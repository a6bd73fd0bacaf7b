// Python methods of the ledger subsystem: the offline journal of DAC blocks.
#include "ledger/journal.h"
#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {

// Wraps the four texts in a journal entry and appends it to the file at engine.journal_path;
// returns True, or raises the append's error and returns null.
PyObject* queue_dac_block(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState& engine) -> PyRef {
    static constexpr std::array<const char*, 4> kNames{"entry_id", "timestamp", "chain_hash", "signature"};
    std::array<PyObject*, 4> a{};
    std::array<std::string_view, 4> t{};
    if (!match_args<4>(args, kwargs, "ZelvarEngine.queue_dac_block", kNames, a)) return {};
    if (!as_texts(a, kNames, t)) return {};
    ledger::DacJournalEntryView entry;
    entry.entry_id = t[0];
    entry.timestamp_utc = t[1];
    entry.chain_hash = t[2];
    entry.signature = t[3];
    entry.is_synced = false;
    auto appended = ledger::append_entry(engine.journal_path, entry);
    if (!appended.ok()) {
      raise(appended.error());
      return {};
    }
    return to_py_bool(true);
  });
}

// Takes no arguments; the count is read through ledger::count_pending on each call, with nothing
// cached here.
PyObject* get_pending_ledger_count(PyObject* self, PyObject*) {
  return guarded_call(self, [](EngineState& engine) -> PyRef {
    return to_py_u64(ledger::count_pending(engine.journal_path));
  });
}

// Returns as an int the number flush_journal reports, or raises its error.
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
