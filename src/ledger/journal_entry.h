// One DAC block as the journal stores it.
#pragma once

#include <string>
#include <string_view>

namespace zelvar::ledger {

// An owned entry, field order as on disk. No field is validated: the texts
// are the caller's, stored verbatim (the timestamp is never parsed).
struct DacJournalEntry {
  std::string entry_id;
  std::string timestamp_utc;
  std::string chain_hash;
  std::string signature;
  bool is_synced = false;
};

// The same entry borrowed from somewhere else (a Python str, a read buffer,
// the line parser's string storage); the owner says how long it lives.
struct DacJournalEntryView {
  std::string_view entry_id;
  std::string_view timestamp_utc;
  std::string_view chain_hash;
  std::string_view signature;
  bool is_synced = false;
};

inline DacJournalEntryView view_of(const DacJournalEntry& e) {
  return {e.entry_id, e.timestamp_utc, e.chain_hash, e.signature, e.is_synced};
}

inline DacJournalEntry owned(const DacJournalEntryView& v) {
  return {std::string(v.entry_id), std::string(v.timestamp_utc), std::string(v.chain_hash),
          std::string(v.signature), v.is_synced};
}

}  // namespace zelvar::ledger
