#include "ledger/journal_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace zelvar::ledger {

Result<Ok> write_all(int fd, std::string_view data, std::string_view zero_write_detail) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) return Error::io_error(std::string(zero_write_detail));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok{};
}

std::filesystem::path sibling_path(const std::filesystem::path& journal_path, std::string_view suffix) {
  std::filesystem::path p = journal_path;
  p += std::string(suffix);
  return p;
}

Result<JournalLock> JournalLock::acquire(const std::filesystem::path& journal_path) {
  return acquire_sibling(journal_path, ".lock");
}

Result<JournalLock> JournalLock::acquire_sibling(const std::filesystem::path& journal_path,
                                                 std::string_view suffix) {
  const auto lock_path = sibling_path(journal_path, suffix);
  auto fd = open_fd(lock_path, O_RDWR | O_CREAT);
  // A lock file made by another user may be read-only for us; flock works on
  // a read-only descriptor too.
  if (!fd.ok() && (fd.error().os_errno == EACCES || fd.error().os_errno == EROFS))
    fd = open_fd(lock_path, O_RDONLY);
  if (!fd.ok()) return fd.error();
  while (::flock(fd.value().get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return Error::from_errno(errno);
  }
  JournalLock lock;
  lock.fd_ = std::move(fd).value();
  return lock;
}

}  // namespace zelvar::ledger
