// A child process with pipes to its standard input and output, for reading
// git's batch interfaces (history_log.h, blob_reader in the history scan).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"

namespace zelvar {

// One running child: spawned with posix_spawnp (safe beside other threads,
// unlike fork), its standard error kept in a pipe read at wait(). Not
// thread-safe: one thread writes and reads it at a time. Destroying it
// kills a child still running and reaps it, so no zombie is left.
class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH). `with_input`: a pipe to its
  // standard input, else /dev/null. An error names the program when it
  // cannot be started (not installed).
  [[nodiscard]] static Result<ChildProcess> spawn(const std::vector<std::string>& argv, bool with_input);

  ChildProcess() = default;
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;  // one owner reaps the child
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Writes all of `data` to the child's input; false when it is gone.
  [[nodiscard]] bool write_all(std::string_view data);
  // Closes the child's input: it sees the end of its requests.
  void close_input() { in_.reset(); }

  // Reads up to `size` bytes of its output into `dest`: the count, 0 at the
  // end, -1 on error.
  [[nodiscard]] long read_some(char* dest, std::size_t size);

  // Waits for the child; its exit status, or why it failed: the first line
  // of what it wrote to standard error.
  [[nodiscard]] Result<Ok> wait();
  // Stops a child still running (a cancelled scan) and reaps it.
  void kill();

 private:
  pid_t pid_ = -1;
  UniqueFd in_, out_, err_;
};

// Buffered reading of a child's output: lines and counted bytes, as git's
// batch formats write them. Keeps a reference to the child.
class ChildReader {
 public:
  explicit ChildReader(ChildProcess& child) : child_(&child) {}
  // The next line without its "\n"; false at the end or on error.
  [[nodiscard]] bool line(std::string& out);
  // The next `size` bytes into `out` (resized to fit); false when fewer came.
  [[nodiscard]] bool bytes(std::size_t size, std::string& out);
  // Drops the next `size` bytes.
  [[nodiscard]] bool skip(std::size_t size);
  // The next field ended by `end` (without it); false at the end with
  // nothing read.
  [[nodiscard]] bool field(char end, std::string& out);

 private:
  bool fill();
  ChildProcess* child_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace zelvar
