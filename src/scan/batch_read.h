// Reading a walked directory's small files a batch at a time.
//
// Opening and closing a file each take the process's descriptor-table lock,
// which all workers share: over 200,000 small files, eight workers spent a
// fifth of their time waiting on it and went only 2.3 times as fast as one.
// Each worker instead keeps an io_uring whose files are opened into the
// ring's own table (direct descriptors), and sends a batch's opens, reads
// and closes to the kernel in two calls; the same files then took 5.0 times
// less time on eight workers than on one (bench/bench_scan.py, the small
// files case).
//
// A file is taken from the batch only when it was read whole: opened,
// read, and a further read at the end returned nothing. Anything else (an
// error, a file larger than a slot, an empty or special file, a kernel
// without the ring features) leaves the target untouched, and the step
// opens and reads it as before, with the checks it always made.
#pragma once

#include <cstddef>
#include <span>

#include "scan/scan_records.h"

namespace zelvar {

// The most files in one batch, and the bytes one file may have to be read
// in a batch (larger files are read by the step).
inline constexpr std::size_t kBatchFiles = 16;
inline constexpr std::size_t kBatchSlotBytes = std::size_t{64} << 10;

// Reads the files of `targets` (at most kBatchFiles, by name in the open
// directory `dir_fd`, or by their paths when it is -1) and sets `preread`
// on those read whole. The views stay valid until the calling thread's next
// batch. Never fails: a file not read here is simply left to the step.
void read_batch(int dir_fd, std::span<ScanTarget* const> targets);

}  // namespace zelvar
