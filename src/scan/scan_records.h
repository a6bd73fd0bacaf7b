// The records both scans produce: one FileScanResult per file that was read,
// holding its matching lines in line order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  // When the walk still holds the file's directory open: its handle (valid
  // for the duration of the step) and where the file's name starts in
  // `path`. Opening the name relative to the handle skips resolving every
  // directory of the path again, which took a fifth of a single worker's
  // time over 200,000 small files. -1: open `path` itself.
  int dir_fd = -1;
  std::size_t name_offset = 0;
  // The whole content, when the walk already read it in a batch with the
  // directory's other files (batch_read.h); valid during the step.
  std::optional<std::string_view> preread = std::nullopt;
};

}  // namespace zelvar
