#include "common/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zelvar {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // errors that matter are taken by close_checked
  fd_ = fd;
}

Result<Ok> UniqueFd::close_checked() {
  if (fd_ < 0) return Ok{};
  // Linux releases the descriptor even when close fails; never retry.
  if (::close(std::exchange(fd_, -1)) != 0) return Error::from_errno(errno);
  return Ok{};
}

Result<UniqueFd> open_fd_at(int dir_fd, const char* name, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::from_errno(errno);
  return UniqueFd(fd);
}

Result<UniqueFd> open_fd(const std::filesystem::path& path, int flags, unsigned mode) {
  return open_fd_at(AT_FDCWD, path.c_str(), flags, mode);
}

}  // namespace zelvar
