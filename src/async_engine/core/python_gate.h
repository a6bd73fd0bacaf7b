// Who may still run the engine's delivery code inside the interpreter.
//
// Finished audits are delivered by a reader on the event loop's thread
// (completion_channel.h), which may be a daemon thread. Once the interpreter
// has begun to finalise, CPython ends such a thread from inside its next
// wait for the lock (pthread_exit on 3.11), which unwinds through C++
// frames. The exit hook therefore closes this gate while Python is still
// whole and waits until every reader that got through has left; after that
// no reader gets through, and the jobs still queued are left alone.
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
