#include "scan/source_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <simdjson.h>

namespace zelvar {

std::span<char> thread_read_buffer() {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer.reset(new char[kReadBufferBytes]);
  return {buffer.get(), kReadBufferBytes};
}

SourceText::~SourceText() {
  if (fd_ >= 0) ::close(fd_);
}

SourceText::SourceText(SourceText&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), kind_(o.kind_), size_(o.size_), offset_(o.offset_) {}

std::int64_t SourceText::read(std::span<char> dst) {
  std::size_t filled = 0;
  while (filled < dst.size() && offset_ < size_) {
    std::size_t want = dst.size() - filled;
    if (want > size_ - offset_) want = static_cast<std::size_t>(size_ - offset_);
    ssize_t n = ::pread(fd_, dst.data() + filled, want, static_cast<off_t>(offset_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) {
      size_ = offset_;  // shrank: what was read so far is the whole content
      break;
    }
    filled += static_cast<std::size_t>(n);
    offset_ += static_cast<std::uint64_t>(n);
  }
  return static_cast<std::int64_t>(filled);
}

SourceText read_source_text(const char* path) {
  SourceText out;
  // O_NONBLOCK: a FIFO put in the file's place since the walk must not hang
  // the open; it is then rejected by the type check below.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return out;
  out.fd_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return out;
  out.size_ = static_cast<std::uint64_t>(st.st_size);
  out.kind_ = out.size_ == 0 ? SourceKind::kEmpty : SourceKind::kText;
  return out;
}

std::size_t utf8_complete_prefix(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t trailing = 0;  // continuation bytes at the very end
  while (trailing < 3 && trailing < n &&
         (static_cast<unsigned char>(bytes[n - 1 - trailing]) & 0xC0) == 0x80)
    ++trailing;
  if (trailing == n) return n;
  auto lead = static_cast<unsigned char>(bytes[n - 1 - trailing]);
  std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return need > trailing + 1 ? n - 1 - trailing : n;
}

bool is_valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

}  // namespace zelvar
