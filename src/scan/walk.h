// The walk of a source tree that lists the files the scans read.
#pragma once

#include <string_view>
#include <vector>

#include "scan/scan_records.h"

namespace zelvar {

// At most this many directory handles are open at once, however deep the
// tree: deeper down, the oldest open directory's remaining entries are read
// into memory and its handle closed.
inline constexpr std::size_t kMaxOpenDirectories = 10;

// Walks the tree under `root`, exactly as given (no normalisation; relative
// roots stay relative), depth-first and pre-order, siblings in the order the
// operating system lists them. Returns the regular files that pass
// is_scan_target, in walk order. The root is followed when it is a link to a
// directory; no other link is followed or read. Never fails: unreadable or
// vanished entries are simply left out. Runs on the calling thread.
std::vector<ScanTarget> collect_scan_targets(std::string_view root);

}  // namespace zelvar
