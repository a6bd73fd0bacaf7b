// Who may still enter the interpreter from a pool thread.
//
// A pool thread must never take the interpreter lock once the interpreter
// has begun to finalise: CPython then ends the thread from inside the lock
// acquisition (pthread_exit on 3.11), which unwinds through C++ frames, or
// parks it forever. The exit hook closes this gate while Python is still
// whole and waits until every thread that got through has left; after that
// no thread gets through, and jobs drop their Python references unreleased.
//
// Thread-safe. Process-wide, never destroyed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace zelvar {

class PythonGate {
 public:
  // True if the caller may enter Python; it must then call leave() once.
  bool try_enter();
  void leave();
  // After close(), try_enter() is false for good.
  void close();
  bool closed();
  // Blocks until no thread is between try_enter() and leave(). The caller
  // must not hold the interpreter lock, or a thread inside could not finish.
  void wait_until_empty();

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  std::size_t inside_ = 0;
  bool closed_ = false;
};

PythonGate& python_gate();

}  // namespace zelvar
