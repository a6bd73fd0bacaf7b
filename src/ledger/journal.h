// The offline journal of DAC blocks: append, count, flush.
//
// The journal path is relative and resolved against the current directory
// at each call. The file is the whole state; nothing is cached, so several
// engines and several processes may share one journal. Appends and flushes
// coordinate through the advisory lock beside it (JournalLock), and a flush
// replaces the journal by rename, so a crash at any moment leaves either the
// old journal or the new one, never a part of it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"
#include "ledger/journal_entry.h"

namespace zelvar::ledger {

// Appends the entry as one line at the end of the journal, creating the file
// (not the folder). When the journal's last line lacks its line feed (a torn
// write), that line is ended first so the new block stays a valid line.
// Errors: kIOError "Failed to write ledger journal: <os error>".
[[nodiscard]] Result<Ok> append_entry(const std::filesystem::path& journal_path, const DacJournalEntryView& entry);

// The number of pending (unsynced) valid entries, in one pass that builds
// none of them. Never fails: a missing or unreadable journal counts 0, and a
// read error stops the count where it happened.
[[nodiscard]] std::uint64_t count_pending(const std::filesystem::path& journal_path);

// Rewrites the journal to hold exactly its pending entries, in order, now
// synced; returns how many. A missing journal becomes an empty one. A journal
// that exists but cannot be read whole is left untouched and the flush fails.
// Errors: kIOError "Failed to flush ledger queue: <os error>".
[[nodiscard]] Result<std::uint64_t> flush_journal(const std::filesystem::path& journal_path);

}  // namespace zelvar::ledger
