#include "ledger/journal_read.h"

#include <fcntl.h>

#include <cerrno>

namespace zelvar::ledger {

// O_NONBLOCK keeps a FIFO planted at the journal path from hanging the call;
// it changes nothing for regular files.
UniqueFd open_for_reading(const std::filesystem::path& path, int& err, struct stat* st_out) {
  UniqueFd fd(open_cloexec(path, O_RDONLY | O_NONBLOCK));
  if (!fd) {
    err = errno;
    return {};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    err = errno;
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return {};
  }
  if (st_out) *st_out = st;
  err = 0;
  return fd;
}

}  // namespace zelvar::ledger
