// The journal's one reading step, shared by count, flush and the delivery's
// snapshot and mark: open the file, split it into lines, parse each line.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <type_traits>

#include "common/result.h"
#include "common/unique_fd.h"
#include "ledger/journal_entry.h"
#include "ledger/journal_format.h"
#include "ledger/journal_reader.h"

namespace zelvar::ledger {

// Opens the journal for reading. Only a regular file is read: a folder gives
// EISDIR, any other kind of file EINVAL (a device could be endless). The
// error's errno is ENOENT when there is no journal. `st_out`, when given,
// receives the file's metadata.
[[nodiscard]] Result<UniqueFd> open_for_reading(const std::filesystem::path& path, struct stat* st_out = nullptr);

// Calls `fn(raw, entry)` with every line from the descriptor's offset on, in
// file order: `raw` is the line without its line feed, `entry` the parsed
// entry or nullopt for an invalid line (both valid during the call only).
// `fn` may return false to stop early. Fails with the errno of a read that
// failed part-way.
template <class Fn>
Result<Ok> for_each_line(int fd, Fn&& fn) {
  JournalLineReader reader(fd);
  JournalLineParser parser;
  std::string_view line;
  while (reader.next(line)) {
    const std::optional<DacJournalEntryView> entry = parser.parse(line);
    if constexpr (std::is_same_v<std::invoke_result_t<Fn&, std::string_view, decltype(entry)>, bool>) {
      if (!fn(line, entry)) return Ok{};
    } else {
      fn(line, entry);
    }
  }
  if (reader.error() != 0) return Error::from_errno(reader.error());
  return Ok{};
}

// The same restricted to pending entries: invalid lines and synced entries
// are skipped. `fn(entry)` may return false to stop early.
template <class Fn>
Result<Ok> for_each_pending(int fd, Fn&& fn) {
  return for_each_line(fd, [&](std::string_view, const std::optional<DacJournalEntryView>& entry) {
    if (!entry || entry->is_synced) return true;
    if constexpr (std::is_same_v<std::invoke_result_t<Fn&, const DacJournalEntryView&>, bool>) {
      return fn(*entry);
    } else {
      fn(*entry);
      return true;
    }
  });
}

}  // namespace zelvar::ledger
