// File-system pieces the journal is built from: an owned descriptor, the
// operating system's error text, whole writes, and the advisory lock that
// coordinates processes sharing one journal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace zelvar::ledger {

// A move-only owner of a file descriptor; closes it on destruction.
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

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);
  // Closes now and reports close's own error (0 on success): where a close
  // failure can mean lost data, the caller must see it.
  int close_checked();

 private:
  int fd_ = -1;
};

// "No such file or directory (os error 2)": the system's description of
// `err` followed by its number.
std::string os_error_text(int err);

// Detail texts for a write that the system accepted without taking a byte.
inline constexpr std::string_view kWriteZeroAppend = "failed to write whole buffer";
inline constexpr std::string_view kWriteZeroFlush = "failed to write the buffered data";

// Writes all of `data`, retrying short writes and EINTR. Returns 0, an errno
// value, or -1 when write() returned 0.
int write_all(int fd, std::string_view data);

// open() with O_CLOEXEC added and EINTR retried; returns the descriptor or -1
// with errno set.
int open_cloexec(const std::filesystem::path& path, int flags, unsigned mode = 0666);

// The exclusive advisory lock (flock) on the lock file beside the journal,
// "<journal>.lock". Every append and every flush of every process holds it,
// so an append can never fall between a flush's reading and its rename. It
// is released when the object dies, also if the process dies. Counting does
// not take it: a flush replaces the journal by rename, so a reader always
// sees one whole version of the file.
class JournalLock {
 public:
  // Opens (creating if needed) the lock file and waits for the lock. On
  // failure returns an empty lock and the errno in `err`.
  static JournalLock acquire(const std::filesystem::path& journal_path, int& err);
  // The same lock on another file beside the journal, "<journal><suffix>".
  static JournalLock acquire_sibling(const std::filesystem::path& journal_path, std::string_view suffix,
                                     int& err);
  explicit operator bool() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;
};

std::filesystem::path sibling_path(const std::filesystem::path& journal_path, std::string_view suffix);

}  // namespace zelvar::ledger
