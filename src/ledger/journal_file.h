// File-system pieces the journal is built from: whole writes, and the
// advisory lock that coordinates processes sharing one journal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace zelvar::ledger {

// Writes all of `data`, retrying short writes and EINTR. A write the system
// accepted without taking a byte fails with `zero_write_detail` as message.
[[nodiscard]] Result<Ok> write_all(int fd, std::string_view data, std::string_view zero_write_detail);

// The exclusive advisory lock (flock) on the lock file beside the journal,
// "<journal>.lock". Every append and every flush of every process holds it,
// so an append can never fall between a flush's reading and its rename. It
// is released when the object dies, also if the process dies. Counting does
// not take it: a flush replaces the journal by rename, so a reader always
// sees one whole version of the file.
class JournalLock {
 public:
  // Opens (creating if needed) the lock file and waits for the lock.
  [[nodiscard]] static Result<JournalLock> acquire(const std::filesystem::path& journal_path);
  // The same lock on another file beside the journal, "<journal><suffix>".
  [[nodiscard]] static Result<JournalLock> acquire_sibling(const std::filesystem::path& journal_path,
                                                           std::string_view suffix);

 private:
  JournalLock() = default;
  UniqueFd fd_;
};

[[nodiscard]] std::filesystem::path sibling_path(const std::filesystem::path& journal_path,
                                                 std::string_view suffix);

}  // namespace zelvar::ledger
