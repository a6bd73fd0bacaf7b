#include "governance/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"
#include "common/utf8.h"

namespace zelvar {

Result<std::string> read_utf8_file(const char* path) {
  // O_NONBLOCK keeps open() of a FIFO from waiting for a writer.
  auto fd = open_fd_at(AT_FDCWD, path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd.ok()) return fd.error();
  struct stat st;
  if (::fstat(fd.value().get(), &st) != 0) return Error::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return Error::value_error("not a regular file");

  // Sized from fstat, but read to the real end: the file may change under us.
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(fd.value().get(), text.data() + used, text.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  auto valid = check_utf8(text);
  if (!valid.ok()) return valid.error();
  return text;
}

}  // namespace zelvar
