// The owner of a file descriptor, and opening files into one.
#pragma once

#include <filesystem>
#include <utility>

#include "common/result.h"

namespace zelvar {

// A move-only owner of a file descriptor; closes it on destruction. Not
// thread-safe; the descriptor may be used by any thread while it is owned.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);
  // Closes now and reports close's own error: where a close failure can mean
  // lost data, the caller must see it.
  [[nodiscard]] Result<Ok> close_checked();

 private:
  int fd_ = -1;
};

// open() with O_CLOEXEC added and EINTR retried; the error carries errno.
[[nodiscard]] Result<UniqueFd> open_fd(const std::filesystem::path& path, int flags, unsigned mode = 0666);
// The same, relative to the open directory `dir_fd` (openat).
[[nodiscard]] Result<UniqueFd> open_fd_at(int dir_fd, const char* name, int flags, unsigned mode = 0666);

}  // namespace zelvar
