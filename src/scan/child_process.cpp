#include "scan/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace zelvar {
namespace {

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::from_errno(errno);
  return std::make_pair(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, bool with_input) {
  if (argv.empty()) return Error::value_error("no program to run");
  auto out = make_pipe();
  auto err = make_pipe();
  if (!out.ok()) return out.error();
  if (!err.ok()) return err.error();
  UniqueFd in_read, in_write;
  if (with_input) {
    auto in = make_pipe();
    if (!in.ok()) return in.error();
    in_read = std::move(in.value().first);
    in_write = std::move(in.value().second);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (with_input) posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.value().second.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.value().second.get(), 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    Error e = Error::from_errno(rc);
    e.message = rc == ENOENT ? argv[0] + " is not installed (not found in PATH)"
                             : "cannot run " + argv[0] + ": " + e.message;
    return e;
  }
  ChildProcess child;
  child.pid_ = pid;
  child.in_ = std::move(in_write);
  child.out_ = std::move(out.value().first);
  child.err_ = std::move(err.value().first);
  // The write ends of the child's pipes close here, in this process: its
  // output then ends when the child does.
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), in_(std::move(o.in_)), out_(std::move(o.out_)), err_(std::move(o.err_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    kill();
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::write_all(std::string_view data) {
  while (!data.empty()) {
    // A child that is gone must not kill this process with SIGPIPE: the
    // write fails with EPIPE instead (MSG_NOSIGNAL is for sockets only).
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    const ssize_t n = ::write(in_.get(), data.data(), data.size());
    const int error = errno;
    if (n < 0 && error == EPIPE) {
      // Take the pending SIGPIPE of this thread before unblocking.
      struct timespec zero {0, 0};
      sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n < 0) {
      if (error == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long ChildProcess::read_some(char* dest, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(out_.get(), dest, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

Result<Ok> ChildProcess::wait() {
  in_.reset();
  std::string err;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(err_.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (err.size() < 64 * 1024) err.append(chunk, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok{};
  std::string line = err.substr(0, err.find('\n'));
  if (line.starts_with("fatal: ")) line.erase(0, 7);
  if (line.empty()) line = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "killed";
  return Error::value_error(line);
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

bool ChildReader::fill() {
  if (begin_ > 0) {
    std::copy(buffer_.begin() + static_cast<long>(begin_), buffer_.begin() + static_cast<long>(end_),
              buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  const long n = child_->read_some(buffer_.data() + end_, buffer_.size() - end_);
  if (n <= 0) return false;
  end_ += static_cast<std::size_t>(n);
  return true;
}

bool ChildReader::field(char end, std::string& out) {
  out.clear();
  for (;;) {
    const char* from = buffer_.data() + begin_;
    const void* found = std::memchr(from, end, end_ - begin_);
    if (found != nullptr) {
      const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - from);
      out.append(from, length);
      begin_ += length + 1;
      return true;
    }
    // A field longer than the buffer is taken in pieces.
    out.append(from, end_ - begin_);
    begin_ = end_ = 0;
    if (!fill()) return !out.empty();
  }
}

bool ChildReader::line(std::string& out) { return field('\n', out); }

bool ChildReader::bytes(std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t got = 0;
  while (got < size) {
    if (begin_ == end_ && !fill()) return false;
    const std::size_t n = std::min(size - got, end_ - begin_);
    std::memcpy(out.data() + got, buffer_.data() + begin_, n);
    got += n;
    begin_ += n;
  }
  return true;
}

bool ChildReader::skip(std::size_t size) {
  while (size > 0) {
    if (begin_ == end_ && !fill()) return false;
    const std::size_t n = std::min(size, end_ - begin_);
    begin_ += n;
    size -= n;
  }
  return true;
}

}  // namespace zelvar
