#include "ledger/journal_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ledger/journal_format.h"

namespace zelvar::ledger {

JournalLineReader::JournalLineReader(int fd, std::size_t chunk)
    : fd_(fd), buf_(std::max<std::size_t>(chunk, 1) + kLinePadding), capacity_(std::max<std::size_t>(chunk, 1)) {
#ifdef ZELVAR_TEST_HOOKS
  // Fault injection for the test suite (builds with test hooks only): the
  // only way to show a read error in the middle of a regular file.
  if (const char* at = std::getenv("ZELVAR_TEST_LEDGER_READ_EIO_AT")) fail_at_ = std::atoll(at);
#endif
}

bool JournalLineReader::fill() {
  if (begin_ > 0) {  // keep the partial line, move it to the front
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {  // one line fills the whole buffer: grow it
    capacity_ *= 2;
    buf_.resize(capacity_ + kLinePadding);
  }
  for (;;) {
    std::size_t want = capacity_ - end_;
#ifdef ZELVAR_TEST_HOOKS
    if (fail_at_ >= 0) {
      if (offset_ >= fail_at_) {
        error_ = EIO;
        return false;
      }
      want = std::min<std::size_t>(want, static_cast<std::size_t>(fail_at_ - offset_));
    }
#endif
    const ssize_t n = ::read(fd_, buf_.data() + end_, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
#ifdef ZELVAR_TEST_HOOKS
    offset_ += n;
#endif
    end_ += static_cast<std::size_t>(n);
    return true;
  }
}

bool JournalLineReader::next(std::string_view& line) {
  std::size_t scanned = begin_;  // no line feed before this position
  for (;;) {
    const char* base = buf_.data();
    if (const void* nl = std::memchr(base + scanned, '\n', end_ - scanned)) {
      std::size_t stop = static_cast<const char*>(nl) - base;
      const std::size_t next = stop + 1;
      if (stop > begin_ && base[stop - 1] == '\r') --stop;
      line = std::string_view(base + begin_, stop - begin_);
      begin_ = next;
      return true;
    }
    if (error_ != 0) return false;
    if (eof_) {
      if (begin_ == end_) return false;
      line = std::string_view(base + begin_, end_ - begin_);
      begin_ = end_;
      return true;
    }
    const std::size_t pending = end_ - begin_;  // fill() moves it to the front
    if (!fill() && error_ != 0) return false;
    scanned = pending;
  }
}

}  // namespace zelvar::ledger
