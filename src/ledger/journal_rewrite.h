// Replacing a journal by a new version, crash-safely: the flush and the
// delivery's mark both rewrite the journal this way.
//
// The new journal is written beside the old one ("<journal>.tmp"), forced
// to disk and renamed over it, and the folder is synced, so a crash at any
// point leaves either the old journal or the new one, never a part of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ledger/journal_file.h"

namespace zelvar::ledger {

// One rewrite. The caller must hold the JournalLock for its whole life:
// the lock is what makes the fixed temporary name safe and keeps appends
// from landing between the reading and the rename. Not thread-safe.
//
// Errors are "<prefix><detail>" io errors, the detail being the system's
// error text or kWriteZeroFlush for a write that took no byte.
class JournalRewrite {
 public:
  // Opens the current journal for reading and creates the temporary file
  // (removing a leftover of a killed rewrite first). A journal that exists
  // but cannot be read fails the rewrite: replacing it would drop every
  // block in it. A missing journal is fine; input() is then -1.
  // `tmp_suffix` names the temporary file beside the journal; rewrites that
  // may overlap (see mark_delivered) use different names.
  static Result<JournalRewrite> begin(const std::filesystem::path& journal_path, std::string_view error_prefix,
                                      std::string_view tmp_suffix = ".tmp");

  JournalRewrite(JournalRewrite&& o) noexcept;
  JournalRewrite& operator=(JournalRewrite&&) = delete;
  JournalRewrite(const JournalRewrite&) = delete;
  JournalRewrite& operator=(const JournalRewrite&) = delete;
  // Removes the temporary file unless commit() renamed it.
  ~JournalRewrite();

  // The old journal, open for reading, or -1 when there was none.
  int input() const { return in_.get(); }

  // Where the new journal's text goes; call after_append() after adding to it.
  std::string& buffer() { return buf_; }
  // Writes the buffer out once it holds a chunk. After a failed write,
  // failed() is true and later calls do nothing.
  void after_append();
  bool failed() const { return write_rc_ != 0; }
  // The error of the failed write.
  Error write_failure() const;
  // An error with this rewrite's prefix and the text of `err`.
  Error os_failure(int err) const;

  // Writes the rest, forces the file to disk, closes it and renames it over
  // the journal, then syncs the folder: write_and_sync(), replace(),
  // sync_folder().
  Result<Ok> commit();

  // The steps of commit(), for a caller that leaves the lock while the
  // data goes to disk (see mark_delivered).
  Result<Ok> write_and_sync();  // writes what is buffered, forces the file to disk
  Result<Ok> replace();         // writes what is buffered (not forced), closes, renames
  // Makes the rename durable. Needs no lock: it only waits for the disk.
  void sync_folder() const;

  // Whether the journal path still names the file this rewrite read: false
  // when another rewrite replaced it (or it was removed) since begin().
  bool journal_is_input() const;

 private:
  JournalRewrite(std::filesystem::path journal, std::filesystem::path tmp, std::string prefix, UniqueFd in,
                 UniqueFd out);

  std::filesystem::path journal_;
  std::filesystem::path tmp_;
  std::string prefix_;
  UniqueFd in_;
  UniqueFd out_;
  dev_t in_dev_ = 0;
  ino_t in_ino_ = 0;
  std::string buf_;
  int write_rc_ = 0;
  bool committed_ = false;
};

}  // namespace zelvar::ledger
