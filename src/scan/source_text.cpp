#include "scan/source_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace zelvar {

std::span<char> thread_read_buffer() {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer.reset(new char[kReadBufferBytes]);
  return {buffer.get(), kReadBufferBytes};
}

Result<std::size_t> SourceText::read(std::span<char> dst) {
  if (!content_.empty()) {
    const std::size_t n = std::min<std::uint64_t>(dst.size(), size_ - offset_);
    std::memcpy(dst.data(), content_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  std::size_t filled = 0;
  while (filled < dst.size() && offset_ < size_) {
    std::size_t want = dst.size() - filled;
    if (want > size_ - offset_) want = static_cast<std::size_t>(size_ - offset_);
    ssize_t n = ::pread(fd_.get(), dst.data() + filled, want, static_cast<off_t>(offset_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) {
      size_ = offset_;  // shrank: what was read so far is the whole content
      break;
    }
    filled += static_cast<std::size_t>(n);
    offset_ += static_cast<std::uint64_t>(n);
  }
  return filled;
}

SourceText read_source_text(const char* path) { return read_source_text_at(AT_FDCWD, path); }

SourceText read_source_text_at(int dir_fd, const char* path) {
  SourceText out;
  // O_NONBLOCK: a FIFO put in the file's place since the walk must not hang
  // the open; it is then rejected by the type check below.
  auto fd = open_fd_at(dir_fd, path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (!fd.ok()) return out;
  out.fd_ = std::move(fd).value();
  struct stat st;
  if (::fstat(out.fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return out;
  out.size_ = static_cast<std::uint64_t>(st.st_size);
  out.kind_ = out.size_ == 0 ? SourceKind::kEmpty : SourceKind::kText;
  return out;
}

}  // namespace zelvar
