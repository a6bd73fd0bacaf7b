// The records both scans produce: one FileScanResult per file that was read,
// holding its matching lines in line order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patterns/pattern_set.h"

namespace zelvar {

// One matching line of the detailed scan.
struct LineFinding {
  std::string line_content;     // the line trimmed of White_Space at both ends
  PatternMatch pattern_indices;  // never empty; iterated in ascending order
  std::uint64_t line_number = 0;  // 1-based
};

// The result for one file whose reading did not end in Skipped.
struct FileScanResult {
  std::string file_path;  // the path as text, invalid parts replaced by U+FFFD
  std::vector<LineFinding> findings;  // always empty in the summary scan
  std::uint64_t line_count = 0;
};

// A file chosen by the walk: the path as the operating system takes it, and
// the same path as text, which the selection examined and the result reports.
struct ScanTarget {
  std::string path;
  std::string text;
};

}  // namespace zelvar
