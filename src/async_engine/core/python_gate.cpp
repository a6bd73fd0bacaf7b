#include "async_engine/core/python_gate.h"

#include "async_engine/core/per_process.h"

namespace zelvar {

bool PythonGate::try_enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++inside_;
  return true;
}

void PythonGate::leave() {
  std::lock_guard lock(mutex_);
  if (--inside_ == 0) left_.notify_all();
}

void PythonGate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool PythonGate::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

void PythonGate::wait_until_empty() {
  std::unique_lock lock(mutex_);
  left_.wait(lock, [this] { return inside_ == 0; });
}

PythonGate& python_gate() {
  // Never destroyed: pool threads may still look at it while static objects
  // are being destroyed at process exit. A forked child gets its own.
  static auto* gate = new PerProcess<PythonGate>();
  return gate->get();
}

}  // namespace zelvar
