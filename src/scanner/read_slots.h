// Memory for the rule scan's whole-file reads, shared by the scan's workers.
//
// Each file is read whole into a buffer of its size. Allocated per file
// through malloc, large buffers made glibc grow and shrink its per-thread
// heaps with mprotect and munmap; each of those takes the process's memory
// map lock for writing, and every other worker then waits in its page
// faults (on pydantic-ai's 2,164 files, half the workers' waits, and the
// first scan in a process took 1.5 times as long as a second one).
//
// ReadSlots instead reserves one mapping for the scan, cut into slots of
// max_file_bytes each, and never changes it until the scan ends: faults in
// it take only the mapping's own lock, and a slot given back is handed out
// again with its pages already in place. The memory a scan holds is at most
// the largest file each slot has held, as it was with per-worker buffers;
// it is all returned when the ReadSlots is destroyed.
//
// Thread-safe: take() and the leases' release may be called from any
// thread. The ReadSlots must outlive every lease it gave.
#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

namespace zelvar::scanner {

class ReadSlots {
 public:
  // Up to `count` slots of at least `slot_bytes` each. Nothing is mapped
  // until the first take().
  ReadSlots(std::size_t count, std::size_t slot_bytes);
  ~ReadSlots();
  ReadSlots(const ReadSlots&) = delete;  // leases point into the mapping
  ReadSlots& operator=(const ReadSlots&) = delete;

  // One slot, held until the lease is destroyed.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : owner_(o.owner_), index_(o.index_) { o.owner_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (owner_ != nullptr) owner_->give_back(index_);
    }
    explicit operator bool() const { return owner_ != nullptr; }
    // The first `size` bytes of the slot (size <= slot_bytes).
    std::span<char> hold(std::size_t size) const;

   private:
    friend class ReadSlots;
    Lease(ReadSlots* owner, std::size_t index) : owner_(owner), index_(index) {}
    ReadSlots* owner_ = nullptr;
    std::size_t index_ = 0;
  };

  // A free slot, or an empty lease when all are taken, the slots are too
  // large to reserve, or the mapping failed: the caller then allocates as
  // it would without slots.
  [[nodiscard]] Lease take();

 private:
  void give_back(std::size_t index);

  std::mutex mutex_;
  std::size_t count_;
  std::size_t slot_bytes_;
  char* base_ = nullptr;     // the slots' mapping, once made
  std::size_t mapped_ = 0;   // its length
  bool failed_ = false;      // mapping was refused: never tried again
  std::size_t next_ = 0;     // slots below this were handed out at least once
  std::vector<std::size_t> free_;  // given back, most recent last (its pages are warmest)
};

}  // namespace zelvar::scanner
