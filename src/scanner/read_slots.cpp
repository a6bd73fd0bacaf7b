#include "scanner/read_slots.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace zelvar::scanner {
namespace {

constexpr std::size_t kPage = 4096;
// Reserving address space costs nothing until it is touched, but a scan with
// very many workers or a very large file limit is not worth a mapping of
// this size: its files are read into allocated buffers instead.
constexpr std::uint64_t kMaxReservedBytes = std::uint64_t{16} << 30;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

std::atomic<std::uint64_t> g_next_id{1};  // 0: no scan

}  // namespace

ReadSlots::ReadSlots(std::size_t count, std::size_t slot_bytes)
    : id_(g_next_id.fetch_add(1)), count_(count), slot_bytes_(kPage) {
  if (count_ == 0 || slot_bytes > kMaxReservedBytes / count_) {
    count_ = 0;  // too large to reserve: no slots
    return;
  }
  slot_bytes_ = round_up(slot_bytes == 0 ? 1 : slot_bytes, kPage);
  if (slot_bytes_ > kMaxReservedBytes / count_) count_ = 0;
}

ReadSlots::~ReadSlots() {
  if (base_ != nullptr) ::munmap(base_, mapped_);
}

char* ReadSlots::thread_slot() {
  struct Cached {
    std::uint64_t scan = 0;
    char* slot = nullptr;
  };
  thread_local Cached mine;
  if (mine.scan == id_) return mine.slot;
  std::lock_guard<std::mutex> lock(mutex_);
  char* slot = nullptr;
  if (next_ < count_ && !failed_) {
    if (base_ == nullptr) {
      mapped_ = count_ * slot_bytes_;
      void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
      if (p == MAP_FAILED) failed_ = true;
      else base_ = static_cast<char*>(p);
    }
    if (base_ != nullptr) slot = base_ + slot_bytes_ * next_++;
  }
  mine = {id_, slot};  // a thread without a slot does not ask again in this scan
  return slot;
}

}  // namespace zelvar::scanner
