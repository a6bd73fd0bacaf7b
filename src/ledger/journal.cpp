#include "ledger/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "ledger/journal_file.h"
#include "ledger/journal_format.h"
#include "ledger/journal_reader.h"

namespace zelvar::ledger {

namespace {

constexpr std::string_view kWritePrefix = "Failed to write ledger journal: ";
constexpr std::string_view kFlushPrefix = "Failed to flush ledger queue: ";

// The flush writes the new journal in chunks of this size.
constexpr std::size_t kFlushChunk = 1024 * 1024;

Error io_error(std::string_view prefix, const Error& cause) {
  Error e = cause;
  e.kind = ErrorKind::kIOError;
  e.message.insert(0, prefix);
  return e;
}

// Detail texts for a write that the system accepted without taking a byte.
constexpr std::string_view kWriteZeroAppend = "failed to write whole buffer";
constexpr std::string_view kWriteZeroFlush = "failed to write the buffered data";

// O_NONBLOCK keeps a FIFO planted at the journal path from hanging the call;
// it changes nothing for regular files.
constexpr int kJournalOpenFlags = O_NONBLOCK;

// Opens the journal for reading. Only a regular file is read: a folder gives
// EISDIR, any other kind of file EINVAL (a device could be endless). The
// error's errno is ENOENT when there is no journal.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path, struct stat* st_out = nullptr) {
  auto fd = open_fd(path, O_RDONLY | kJournalOpenFlags);
  if (!fd.ok()) return fd;
  struct stat st {};
  if (::fstat(fd.value().get(), &st) != 0) return Error::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return Error::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (st_out) *st_out = st;
  return fd;
}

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

// Removes the flush's temporary file unless the flush got as far as renaming it.
class TempFileGuard {
 public:
  explicit TempFileGuard(const std::filesystem::path& path) : path_(path) {}
  ~TempFileGuard() {
    if (armed_) ::unlink(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void dismiss() { armed_ = false; }

 private:
  const std::filesystem::path& path_;
  bool armed_ = true;
};

// Makes the rename itself durable. Failure is ignored on purpose: the data
// is already synced, and if the rename is lost in a power failure the old
// journal comes back with its blocks still pending, which repeats a
// delivery but loses nothing.
void sync_parent_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  auto dir = open_fd(folder, O_RDONLY | O_DIRECTORY);
  if (dir.ok()) (void)::fsync(dir.value().get());
}

// Mode and owner of the replaced journal go to its replacement, so a rename
// does not quietly change who may read the audit trail. A new journal gets
// 0666 less the umask, as a plain create would.
void copy_mode_and_owner(int fd, const struct stat& old) {
  (void)::fchmod(fd, old.st_mode & 07777);
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
    (void)::fchown(fd, old.st_uid, old.st_gid);  // only root may give a file away; best effort
}

// The one reading step behind count, list and flush: calls `fn` with each
// pending entry in file order (views valid during the call only); fails
// with the errno of a read that failed part-way.
template <class Fn>
Result<Ok> for_each_pending(int fd, Fn&& fn) {
  JournalLineReader reader(fd);
  JournalLineParser parser;
  std::string_view line;
  while (reader.next(line)) {
    auto entry = parser.parse(line);
    if (entry && !entry->is_synced) fn(*entry);  // invalid lines and synced entries are skipped
  }
  if (reader.error() != 0) return Error::from_errno(reader.error());
  return Ok{};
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

  // Read first: a journal that exists but cannot be read is never replaced,
  // since replacing it would drop every block in it.
  struct stat old {};
  auto opened = open_for_reading(journal_path, &old);
  if (!opened.ok() && opened.error().os_errno != ENOENT) return io_error(kFlushPrefix, opened.error());
  const bool existed = opened.ok();
  UniqueFd in = existed ? std::move(opened).value() : UniqueFd();

  // The new journal is written beside the old one and renamed over it, so a
  // crash at any point leaves one whole version. The lock makes the fixed
  // name safe; a leftover of a killed flush is removed first.
  const auto tmp_path = sibling_path(journal_path, ".tmp");
  ::unlink(tmp_path.c_str());
  auto created = open_fd(tmp_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!created.ok()) return io_error(kFlushPrefix, created.error());
  UniqueFd out = std::move(created).value();
  TempFileGuard guard(tmp_path);
  if (existed) copy_mode_and_owner(out.get(), old);

  auto write_chunk = [&](std::string& buf) {
    auto written = write_all(out.get(), buf, kWriteZeroFlush);
    buf.clear();
    return written;
  };

  std::uint64_t flushed = 0;
  if (existed) {
    std::string buf;
    buf.reserve(kFlushChunk + 4096);
    Result<Ok> written = Ok{};
    const auto read_through = for_each_pending(in.get(), [&](const DacJournalEntryView& pending) {
      if (!written.ok()) return;
      DacJournalEntryView entry = pending;
      entry.is_synced = true;
      append_entry_line(buf, entry);  // the five fields only, always as an object
      ++flushed;
      if (buf.size() >= kFlushChunk) written = write_chunk(buf);
    });
    if (!written.ok()) return io_error(kFlushPrefix, written.error());
    // A journal not read to its end is kept as it is.
    if (!read_through.ok()) return io_error(kFlushPrefix, read_through.error());
    written = write_chunk(buf);
    if (!written.ok()) return io_error(kFlushPrefix, written.error());
  }

  // The data must be on disk before the rename can be, or a power failure
  // could leave an empty journal in place of the pending blocks.
  if (::fsync(out.get()) != 0) return io_error(kFlushPrefix, Error::from_errno(errno));
  if (auto closed = out.close_checked(); !closed.ok()) return io_error(kFlushPrefix, closed.error());
  if (::rename(tmp_path.c_str(), journal_path.c_str()) != 0)
    return io_error(kFlushPrefix, Error::from_errno(errno));
  guard.dismiss();
  sync_parent_folder(journal_path);
  return flushed;
}

}  // namespace zelvar::ledger
