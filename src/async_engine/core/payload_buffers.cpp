#include "async_engine/core/payload_buffers.h"

#include <mutex>
#include <vector>

#include "async_engine/core/per_process.h"

namespace zelvar {
namespace {

constexpr std::size_t kMaxKeptBuffer = std::size_t{1} << 20;
constexpr std::size_t kMaxKeptTotal = std::size_t{16} << 20;

class BufferPool {
 public:
  std::string take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return {};
    std::string buffer = std::move(kept_.back());
    kept_.pop_back();
    total_ -= buffer.capacity();
    return buffer;
  }

  void give(std::string&& buffer) {
    buffer.clear();
    const std::size_t size = buffer.capacity();
    if (size == 0 || size > kMaxKeptBuffer) return;
    std::lock_guard lock(mutex_);
    if (total_ + size > kMaxKeptTotal) return;  // `buffer` is freed by the caller
    total_ += size;
    kept_.push_back(std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> kept_;
  std::size_t total_ = 0;
};

PerProcess<BufferPool>& pool() {
  static auto* p = new PerProcess<BufferPool>();  // never destroyed: see audit_pool.h
  return *p;
}

}  // namespace

std::string take_payload_buffer() { return pool().get().take(); }

void return_payload_buffer(std::string&& buffer) { pool().get().give(std::move(buffer)); }

}  // namespace zelvar
