#include "ledger/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "ledger/journal_file.h"
#include "ledger/journal_format.h"
#include "ledger/journal_read.h"
#include "ledger/journal_rewrite.h"

namespace zelvar::ledger {

namespace {

constexpr std::string_view kWritePrefix = "Failed to write ledger journal: ";
constexpr std::string_view kFlushPrefix = "Failed to flush ledger queue: ";

Error io_error(std::string_view prefix, std::string_view detail) {
  std::string msg(prefix);
  msg += detail;
  return Error::io_error(std::move(msg));
}

// O_NONBLOCK keeps a FIFO planted at the journal path from hanging the call;
// it changes nothing for regular files.
constexpr int kJournalOpenFlags = O_NONBLOCK;

// True when the file is not empty and its last byte is not a line feed: an
// interrupted append left a torn line that a new line must not extend.
bool has_torn_tail(int fd) {
  // lseek rather than fstat: measurably cheaper on the append path, and the
  // offset it moves does not matter under O_APPEND.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size <= 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

}  // namespace

Result<Ok> append_entry(const std::filesystem::path& journal_path, const DacJournalEntryView& entry) {
  std::string text;
  text.reserve(160 + entry.entry_id.size() + entry.timestamp_utc.size() + entry.chain_hash.size() +
               entry.signature.size());
  text.push_back('\n');  // dropped below unless the journal has a torn tail
  append_entry_line(text, entry);

  int err = 0;
  JournalLock lock = JournalLock::acquire(journal_path, err);
  if (!lock) return io_error(kWritePrefix, os_error_text(err));

  // Read access is only needed to look at the last byte; a write-only
  // journal still takes appends.
  bool readable = true;
  UniqueFd fd(open_cloexec(journal_path, O_RDWR | O_APPEND | O_CREAT | kJournalOpenFlags));
  if (!fd && errno == EACCES) {
    readable = false;
    fd = UniqueFd(open_cloexec(journal_path, O_WRONLY | O_APPEND | O_CREAT | kJournalOpenFlags));
  }
  if (!fd) return io_error(kWritePrefix, os_error_text(errno));

  std::string_view out(text);
  if (!(readable && has_torn_tail(fd.get()))) out.remove_prefix(1);
  // One write call: with O_APPEND the line lands whole at the end even if a
  // process that ignores the lock appends at the same time.
  const int rc = write_all(fd.get(), out);
  if (rc == -1) return io_error(kWritePrefix, kWriteZeroAppend);
  if (rc != 0) return io_error(kWritePrefix, os_error_text(rc));
  return Ok{};
}

PendingEntries read_pending_entries(const std::filesystem::path& journal_path) {
  PendingEntries result;
  int err = 0;
  UniqueFd fd = open_for_reading(journal_path, err);
  if (!fd) {
    if (err != ENOENT) result.read_error = err;
    return result;
  }
  result.read_error =
      for_each_pending(fd.get(), [&](const DacJournalEntryView& e) { result.entries.push_back(owned(e)); });
  return result;
}

std::uint64_t count_pending(const std::filesystem::path& journal_path) {
  int err = 0;
  UniqueFd fd = open_for_reading(journal_path, err);
  if (!fd) return 0;
  std::uint64_t count = 0;
  (void)for_each_pending(fd.get(), [&](const DacJournalEntryView&) { ++count; });
  return count;  // a read error stops the count at the entries read so far
}

Result<std::uint64_t> flush_journal(const std::filesystem::path& journal_path) {
  int err = 0;
  JournalLock lock = JournalLock::acquire(journal_path, err);
  if (!lock) return io_error(kFlushPrefix, os_error_text(err));

  auto begun = JournalRewrite::begin(journal_path, kFlushPrefix);
  if (!begun.ok()) return begun.error();
  JournalRewrite& rewrite = begun.value();

  std::uint64_t flushed = 0;
  if (rewrite.input() >= 0) {
    const int read_rc = for_each_pending(rewrite.input(), [&](const DacJournalEntryView& pending) {
      if (rewrite.failed()) return false;
      DacJournalEntryView entry = pending;
      entry.is_synced = true;
      append_entry_line(rewrite.buffer(), entry);  // the five fields only, always as an object
      ++flushed;
      rewrite.after_append();
      return true;
    });
    if (rewrite.failed()) return rewrite.write_failure();
    // A journal not read to its end is kept as it is.
    if (read_rc != 0) return rewrite.os_failure(read_rc);
  }
  if (auto committed = rewrite.commit(); !committed.ok()) return committed.error();
  return flushed;
}

}  // namespace zelvar::ledger
