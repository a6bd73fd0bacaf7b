#include "ledger/journal_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ledger/journal_file.h"
#include "ledger/journal_read.h"

namespace zelvar::ledger {

namespace {

// The new journal is written in chunks of this size.
constexpr std::size_t kRewriteChunk = 1024 * 1024;

// Detail text for a write that the system accepted without taking a byte.
constexpr std::string_view kWriteZeroFlush = "failed to write the buffered data";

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

}  // namespace

Result<JournalRewrite> JournalRewrite::begin(const std::filesystem::path& journal_path,
                                             std::string_view error_prefix, std::string_view tmp_suffix) {
  // Read first: a journal that exists but cannot be read is never replaced.
  struct stat old {};
  auto opened = open_for_reading(journal_path, &old);
  if (!opened.ok() && opened.error().os_errno != ENOENT) return io_error(error_prefix, opened.error());
  UniqueFd in = opened.ok() ? std::move(opened).value() : UniqueFd();

  // The lock makes the fixed name safe; a leftover of a killed rewrite is
  // removed first.
  auto tmp_path = sibling_path(journal_path, tmp_suffix);
  ::unlink(tmp_path.c_str());
  auto created = open_fd(tmp_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!created.ok()) return io_error(error_prefix, created.error());
  UniqueFd out = std::move(created).value();
  if (in) copy_mode_and_owner(out.get(), old);
  return JournalRewrite(journal_path, std::move(tmp_path), std::string(error_prefix), std::move(in),
                        std::move(out), old);
}

JournalRewrite::JournalRewrite(std::filesystem::path journal, std::filesystem::path tmp, std::string prefix,
                               UniqueFd in, UniqueFd out, const struct stat& in_stat)
    : journal_(std::move(journal)),
      tmp_(std::move(tmp)),
      prefix_(std::move(prefix)),
      in_(std::move(in)),
      out_(std::move(out)),
      in_dev_(in_stat.st_dev),
      in_ino_(in_stat.st_ino) {
  buf_.reserve(kRewriteChunk + 4096);
}

JournalRewrite::JournalRewrite(JournalRewrite&& o) noexcept
    : journal_(std::move(o.journal_)),
      tmp_(std::move(o.tmp_)),
      prefix_(std::move(o.prefix_)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      in_dev_(o.in_dev_),
      in_ino_(o.in_ino_),
      buf_(std::move(o.buf_)),
      write_error_(std::move(o.write_error_)),
      renamed_(std::exchange(o.renamed_, true)) {}  // the moved-from object removes nothing

JournalRewrite::~JournalRewrite() {
  if (!renamed_) ::unlink(tmp_.c_str());
}

void JournalRewrite::write_buffer() {
  if (write_error_) return;
  auto written = write_all(out_.get(), buf_, kWriteZeroFlush);
  buf_.clear();
  if (!written.ok()) write_error_ = failure(written.error());
}

void JournalRewrite::after_append() {
  if (buf_.size() >= kRewriteChunk) write_buffer();
}

Error JournalRewrite::failure(const Error& cause) const { return io_error(prefix_, cause); }

Result<Ok> JournalRewrite::commit() {
  if (auto synced = write_and_sync(); !synced.ok()) return synced;
  if (auto replaced = replace(); !replaced.ok()) return replaced;
  sync_folder();
  return Ok{};
}

Result<Ok> JournalRewrite::write_and_sync() {
  write_buffer();
  if (write_error_) return *write_error_;
  // The data must be on disk before the rename can be, or a power failure
  // could leave an empty journal in place of the pending blocks.
  if (::fsync(out_.get()) != 0) return failure(Error::from_errno(errno));
  return Ok{};
}

Result<Ok> JournalRewrite::replace() {
  write_buffer();
  if (write_error_) return *write_error_;
  if (auto closed = out_.close_checked(); !closed.ok()) return failure(closed.error());
  if (::rename(tmp_.c_str(), journal_.c_str()) != 0) return failure(Error::from_errno(errno));
  renamed_ = true;
  return Ok{};
}

void JournalRewrite::sync_folder() const { sync_parent_folder(journal_); }

bool JournalRewrite::journal_is_input() const {
  struct stat now {};
  return in_ && ::stat(journal_.c_str(), &now) == 0 && now.st_dev == in_dev_ && now.st_ino == in_ino_;
}

}  // namespace zelvar::ledger
