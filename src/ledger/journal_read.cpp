#include "ledger/journal_read.h"

#include <fcntl.h>

#include <cerrno>

namespace zelvar::ledger {

// O_NONBLOCK keeps a FIFO planted at the journal path from hanging the call;
// it changes nothing for regular files.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path, struct stat* st_out) {
  auto fd = open_fd(path, O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return fd;
  struct stat st {};
  if (::fstat(fd.value().get(), &st) != 0) return Error::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return Error::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (st_out) *st_out = st;
  return fd;
}

}  // namespace zelvar::ledger
