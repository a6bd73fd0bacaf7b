#include "ledger/journal_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ledger/journal_read.h"

namespace zelvar::ledger {

namespace {

// The new journal is written in chunks of this size.
constexpr std::size_t kRewriteChunk = 1024 * 1024;

Error io_error(std::string_view prefix, std::string_view detail) {
  std::string msg(prefix);
  msg += detail;
  return Error::io_error(std::move(msg));
}

// Makes the rename itself durable. Failure is ignored on purpose: the data
// is already synced, and if the rename is lost in a power failure the old
// journal comes back with its blocks still pending, which repeats a
// delivery but loses nothing.
void sync_parent_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd dir(open_cloexec(folder, O_RDONLY | O_DIRECTORY));
  if (dir) (void)::fsync(dir.get());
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
  int err = 0;
  struct stat old {};
  UniqueFd in = open_for_reading(journal_path, err, &old);
  if (!in && err != ENOENT) return io_error(error_prefix, os_error_text(err));

  // The lock makes the fixed name safe; a leftover of a killed rewrite is
  // removed first.
  auto tmp_path = sibling_path(journal_path, tmp_suffix);
  ::unlink(tmp_path.c_str());
  UniqueFd out(open_cloexec(tmp_path, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!out) return io_error(error_prefix, os_error_text(errno));
  if (in) copy_mode_and_owner(out.get(), old);
  JournalRewrite rewrite(journal_path, std::move(tmp_path), std::string(error_prefix), std::move(in),
                         std::move(out));
  rewrite.in_dev_ = old.st_dev;
  rewrite.in_ino_ = old.st_ino;
  return rewrite;
}

JournalRewrite::JournalRewrite(std::filesystem::path journal, std::filesystem::path tmp, std::string prefix,
                               UniqueFd in, UniqueFd out)
    : journal_(std::move(journal)),
      tmp_(std::move(tmp)),
      prefix_(std::move(prefix)),
      in_(std::move(in)),
      out_(std::move(out)) {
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
      write_rc_(o.write_rc_),
      committed_(std::exchange(o.committed_, true)) {}  // the moved-from object removes nothing

JournalRewrite::~JournalRewrite() {
  if (!committed_) ::unlink(tmp_.c_str());
}

void JournalRewrite::after_append() {
  if (write_rc_ != 0 || buf_.size() < kRewriteChunk) return;
  write_rc_ = write_all(out_.get(), buf_);
  buf_.clear();
}

Error JournalRewrite::write_failure() const {
  return io_error(prefix_, write_rc_ == -1 ? std::string(kWriteZeroFlush) : os_error_text(write_rc_));
}

Error JournalRewrite::os_failure(int err) const { return io_error(prefix_, os_error_text(err)); }

Result<Ok> JournalRewrite::commit() {
  if (auto synced = write_and_sync(); !synced.ok()) return synced;
  if (auto replaced = replace(); !replaced.ok()) return replaced;
  sync_folder();
  return Ok{};
}

Result<Ok> JournalRewrite::write_and_sync() {
  if (write_rc_ == 0) {
    write_rc_ = write_all(out_.get(), buf_);
    buf_.clear();
  }
  if (write_rc_ != 0) return write_failure();
  // The data must be on disk before the rename can be, or a power failure
  // could leave an empty journal in place of the pending blocks.
  if (::fsync(out_.get()) != 0) return os_failure(errno);
  return Ok{};
}

Result<Ok> JournalRewrite::replace() {
  if (write_rc_ == 0) {
    write_rc_ = write_all(out_.get(), buf_);
    buf_.clear();
  }
  if (write_rc_ != 0) return write_failure();
  if (const int rc = out_.close_checked()) return os_failure(rc);
  if (::rename(tmp_.c_str(), journal_.c_str()) != 0) return os_failure(errno);
  committed_ = true;
  return Ok{};
}

void JournalRewrite::sync_folder() const { sync_parent_folder(journal_); }

bool JournalRewrite::journal_is_input() const {
  struct stat now {};
  return in_ && ::stat(journal_.c_str(), &now) == 0 && now.st_dev == in_dev_ && now.st_ino == in_ino_;
}

}  // namespace zelvar::ledger
