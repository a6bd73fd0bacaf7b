// The ordered parallel phase: runs a per-file step over the target list on
// the process-wide oneTBB pool and returns the results in walk order.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "scan/scan_records.h"

namespace zelvar {

// A per-file step: reads one target and returns its record, or nothing when
// the file was skipped. Runs on pool threads: it must touch no Python object
// and may move the target's text out.
using FileStep = std::function<std::optional<FileScanResult>(ScanTarget&)>;

// Runs `step` on every target, in parallel, and concatenates the results in
// target order whichever worker ran which file. The calling thread waits (and
// works) until all are done. An exception thrown by a step (an internal
// fault, out of memory) reaches the caller after the job has stopped.
//
// The pool is oneTBB's default one, one worker per logical processor. The
// environment variable ZELVAR_SCAN_THREADS, when set to a positive number,
// caps the workers used by a scan instead (read at every call; meant for
// tests and benchmarks).
std::vector<FileScanResult> scan_files_parallel(std::vector<ScanTarget>& targets,
                                                const FileStep& step);

// Runs `job` on the calling thread inside the scans' pool: the default one,
// or a capped arena of `threads` workers when positive (otherwise of what
// ZELVAR_SCAN_THREADS asks for). Work that `job` spawns (oneTBB algorithms,
// task groups) runs on that pool's workers.
void run_in_scan_pool(const std::function<void()>& job, int threads = 0);

// The pool under the phase above, for any per-item work: runs body(i) for
// every i in [0, count) in parallel and returns when all are done. `threads`
// caps the workers when positive (otherwise ZELVAR_SCAN_THREADS or the whole
// pool). An exception thrown by `body` reaches the caller after the job has
// stopped.
void run_parallel(std::size_t count, const std::function<void(std::size_t)>& body, int threads = 0);

}  // namespace zelvar
