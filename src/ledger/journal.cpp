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

// Detail text for an append that the system accepted without taking a byte.
constexpr std::string_view kWriteZeroAppend = "failed to write whole buffer";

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

  auto lock = JournalLock::acquire(journal_path);
  if (!lock.ok()) return io_error(kWritePrefix, lock.error());

  // Read access is only needed to look at the last byte; a write-only
  // journal still takes appends.
  bool readable = true;
  auto fd = open_fd(journal_path, O_RDWR | O_APPEND | O_CREAT | kJournalOpenFlags);
  if (!fd.ok() && fd.error().os_errno == EACCES) {
    readable = false;
    fd = open_fd(journal_path, O_WRONLY | O_APPEND | O_CREAT | kJournalOpenFlags);
  }
  if (!fd.ok()) return io_error(kWritePrefix, fd.error());

  std::string_view out(text);
  if (!(readable && has_torn_tail(fd.value().get()))) out.remove_prefix(1);
  // One write call: with O_APPEND the line lands whole at the end even if a
  // process that ignores the lock appends at the same time.
  auto written = write_all(fd.value().get(), out, kWriteZeroAppend);
  if (!written.ok()) return io_error(kWritePrefix, written.error());
  return Ok{};
}

std::uint64_t count_pending(const std::filesystem::path& journal_path) {
  auto fd = open_for_reading(journal_path);
  if (!fd.ok()) return 0;
  std::uint64_t count = 0;
  (void)for_each_pending(fd.value().get(), [&](const DacJournalEntryView&) { ++count; });
  return count;  // a read error stops the count at the entries read so far
}

Result<std::uint64_t> flush_journal(const std::filesystem::path& journal_path) {
  auto lock = JournalLock::acquire(journal_path);
  if (!lock.ok()) return io_error(kFlushPrefix, lock.error());

  // The new journal is written beside the old one and renamed over it, so a
  // crash at any point leaves one whole version; a journal that exists but
  // cannot be read is never replaced.
  auto begun = JournalRewrite::begin(journal_path, kFlushPrefix);
  if (!begun.ok()) return begun.error();
  JournalRewrite& rewrite = begun.value();

  std::uint64_t flushed = 0;
  if (rewrite.input() >= 0) {
    const auto read_through = for_each_pending(rewrite.input(), [&](const DacJournalEntryView& pending) {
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
    if (!read_through.ok()) return rewrite.failure(read_through.error());
  }
  if (auto committed = rewrite.commit(); !committed.ok()) return committed.error();
  return flushed;
}

}  // namespace zelvar::ledger
