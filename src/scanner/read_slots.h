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
// max_file_bytes each, one per thread, and never changes it until the scan
// ends: faults in it take only the mapping's own lock. The memory a scan
// holds is at most the largest file each thread has read, as it was with
// per-worker buffers; it is all returned when the ReadSlots is destroyed.
//
// Thread-safe: thread_slot() may be called from any thread. A slot must
// not be used once the ReadSlots is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zelvar::scanner {

class ReadSlots {
 public:
  // Up to `count` slots of at least `slot_bytes` each. Nothing is mapped
  // until a thread first asks for its slot.
  ReadSlots(std::size_t count, std::size_t slot_bytes);
  ~ReadSlots();
  ReadSlots(const ReadSlots&) = delete;  // threads hold pointers into the mapping
  ReadSlots& operator=(const ReadSlots&) = delete;

  // The calling thread's slot, slot_bytes long: taken on the thread's first
  // file and kept until the scan ends, so that the workers do not queue on
  // a lock for each file. Null when every slot is taken, the slots are too
  // large to reserve, or the mapping failed: the caller then allocates as
  // it would without slots.
  [[nodiscard]] char* thread_slot();

 private:
  std::mutex mutex_;
  std::uint64_t id_;         // tells a thread's cached slot which scan it is of
  std::size_t count_;
  std::size_t slot_bytes_;
  char* base_ = nullptr;     // the slots' mapping, once made
  std::size_t mapped_ = 0;   // its length
  bool failed_ = false;      // mapping was refused: never tried again
  std::size_t next_ = 0;     // slots below this are taken
};

}  // namespace zelvar::scanner
