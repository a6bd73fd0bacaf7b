#include "ledger/journal_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zelvar::ledger {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // errors that matter are taken by close_checked
  fd_ = fd;
}

int UniqueFd::close_checked() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close fails; never retry.
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return -1;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int open_cloexec(const std::filesystem::path& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::filesystem::path sibling_path(const std::filesystem::path& journal_path, std::string_view suffix) {
  std::filesystem::path p = journal_path;
  p += std::string(suffix);
  return p;
}

JournalLock JournalLock::acquire(const std::filesystem::path& journal_path, int& err) {
  return acquire_sibling(journal_path, ".lock", err);
}

JournalLock JournalLock::acquire_sibling(const std::filesystem::path& journal_path, std::string_view suffix,
                                         int& err) {
  const auto lock_path = sibling_path(journal_path, suffix);
  JournalLock lock;
  lock.fd_ = UniqueFd(open_cloexec(lock_path, O_RDWR | O_CREAT));
  // A lock file made by another user may be read-only for us; flock works on
  // a read-only descriptor too.
  if (!lock.fd_ && (errno == EACCES || errno == EROFS)) lock.fd_ = UniqueFd(open_cloexec(lock_path, O_RDONLY));
  if (!lock.fd_) {
    err = errno;
    return {};
  }
  while (::flock(lock.fd_.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    return {};
  }
  err = 0;
  return lock;
}

}  // namespace zelvar::ledger
