// Replacing a journal by a new version, crash-safely: the flush and the
// delivery's mark both rewrite the journal this way.
//
// The new journal is written beside the old one (a temporary file), forced
// to disk and renamed over it, and the folder is synced, so a crash at any
// point leaves either the old journal or the new one, never a part of it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace zelvar::ledger {

// One rewrite. The caller must hold the JournalLock from begin() to
// replace(): the lock is what makes the temporary file's fixed name safe and
// keeps appends from landing between the reading and the rename (see
// mark_delivered for the one caller that lets go of it in between, and why
// that is safe there). Not thread-safe.
//
// Errors are io errors "<prefix><detail>", the detail being the system's
// error text, or "failed to write the buffered data" for a write that took
// no byte.
class JournalRewrite {
 public:
  // Opens the current journal for reading and creates the temporary file
  // "<journal><tmp_suffix>", removing a leftover of a killed rewrite first.
  // A journal that exists but cannot be read fails the rewrite: replacing it
  // would drop every block in it. A missing journal is fine; input() is
  // then -1.
  [[nodiscard]] static Result<JournalRewrite> begin(const std::filesystem::path& journal_path,
                                                    std::string_view error_prefix,
                                                    std::string_view tmp_suffix = ".tmp");

  JournalRewrite(JournalRewrite&& o) noexcept;
  JournalRewrite& operator=(JournalRewrite&&) = delete;
  JournalRewrite(const JournalRewrite&) = delete;
  JournalRewrite& operator=(const JournalRewrite&) = delete;
  // Removes the temporary file unless it was renamed.
  ~JournalRewrite();

  // The old journal, open for reading, or -1 when there was none.
  [[nodiscard]] int input() const { return in_.get(); }

  // Where the new journal's text goes; call after_append() after adding to it.
  std::string& buffer() { return buf_; }
  // Writes the buffer out once it holds a chunk. After a failed write,
  // failed() is true and later calls do nothing.
  void after_append();
  [[nodiscard]] bool failed() const { return write_error_.has_value(); }
  // The error of the failed write.
  [[nodiscard]] Error write_failure() const { return *write_error_; }
  // `cause` with this rewrite's prefix.
  [[nodiscard]] Error failure(const Error& cause) const;

  // Writes the rest, forces the file to disk, closes it and renames it over
  // the journal, then syncs the folder: write_and_sync(), replace(),
  // sync_folder().
  [[nodiscard]] Result<Ok> commit();

  // The steps of commit(), for a caller that leaves the lock while the data
  // goes to disk.
  [[nodiscard]] Result<Ok> write_and_sync();  // writes what is buffered, forces the file to disk
  [[nodiscard]] Result<Ok> replace();         // writes what is buffered (not forced), closes, renames
  // Makes the rename durable. Needs no lock: it only waits for the disk.
  void sync_folder() const;

  // Whether the journal path still names the file this rewrite read: false
  // when another rewrite replaced it (or it was removed) since begin().
  [[nodiscard]] bool journal_is_input() const;

 private:
  JournalRewrite(std::filesystem::path journal, std::filesystem::path tmp, std::string prefix, UniqueFd in,
                 UniqueFd out, const struct stat& in_stat);
  void write_buffer();

  std::filesystem::path journal_;
  std::filesystem::path tmp_;
  std::string prefix_;
  UniqueFd in_;
  UniqueFd out_;
  dev_t in_dev_ = 0;
  ino_t in_ino_ = 0;
  std::string buf_;
  std::optional<Error> write_error_;
  bool renamed_ = false;
};

}  // namespace zelvar::ledger
