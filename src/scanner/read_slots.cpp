#include "scanner/read_slots.h"

#include <sys/mman.h>

#include <cstdint>

namespace zelvar::scanner {
namespace {

constexpr std::size_t kPage = 4096;
// Reserving address space costs nothing until it is touched, but a scan with
// very many workers or a very large file limit is not worth a mapping of
// this size: its files are read into allocated buffers instead.
constexpr std::uint64_t kMaxReservedBytes = std::uint64_t{16} << 30;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

ReadSlots::ReadSlots(std::size_t count, std::size_t slot_bytes) : count_(count), slot_bytes_(kPage) {
  if (count_ == 0 || slot_bytes > kMaxReservedBytes / count_) {
    count_ = 0;  // too large to reserve: no slots
    return;
  }
  slot_bytes_ = round_up(slot_bytes == 0 ? 1 : slot_bytes, kPage);
  if (slot_bytes_ > kMaxReservedBytes / count_) count_ = 0;
  free_.reserve(count_);  // give_back never allocates
}

ReadSlots::~ReadSlots() {
  if (base_ != nullptr) ::munmap(base_, mapped_);
}

std::span<char> ReadSlots::Lease::hold(std::size_t size) const {
  return {owner_->base_ + index_ * owner_->slot_bytes_, size};
}

ReadSlots::Lease ReadSlots::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!free_.empty()) {
    const std::size_t index = free_.back();
    free_.pop_back();
    return Lease(this, index);
  }
  if (next_ == count_) return Lease();
  if (base_ == nullptr) {
    if (failed_) return Lease();
    mapped_ = count_ * slot_bytes_;
    void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    if (p == MAP_FAILED) {
      failed_ = true;
      return Lease();
    }
    base_ = static_cast<char*>(p);
  }
  return Lease(this, next_++);
}

void ReadSlots::give_back(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(index);
}

}  // namespace zelvar::scanner
