// The summary scan: how many source files a tree holds and how many lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "scan/scan_records.h"

namespace zelvar {

struct ScanTotals {
  std::uint64_t files = 0;
  std::uint64_t lines = 0;
};

// The per-file step: reads and validates the file and counts its lines,
// never holding more than the thread's read buffer.
[[nodiscard]] std::optional<FileScanResult> count_lines_step(ScanTarget& target);

// Walks `root` and counts, in parallel. Never fails on anything in the tree.
ScanTotals run_summary_scan(std::string_view root);

}  // namespace zelvar
