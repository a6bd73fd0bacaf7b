#include "scan/summary_scan.h"

#include "scan/lines.h"
#include "scan/source_text.h"
#include "scan/walk.h"

namespace zelvar {

std::optional<FileScanResult> count_lines_step(ScanTarget& target) {
  SourceText file = read_scan_target(target);
  if (file.kind() == SourceKind::kSkipped) return std::nullopt;
  FileScanResult result;
  if (file.kind() == SourceKind::kText) {
    LineCounter counter;
    if (!for_each_valid_chunk(file, thread_read_buffer(),
                              [&](std::string_view chunk) { counter.feed(chunk); }))
      return std::nullopt;
    result.line_count = counter.lines();
  }
  result.file_path = std::move(target.text);
  return result;
}

ScanTotals run_summary_scan(std::string_view root) {
  std::vector<FileScanResult> results = scan_tree(root, engine_selection(), count_lines_step);
  ScanTotals totals;
  totals.files = results.size();
  for (const auto& r : results) totals.lines += r.line_count;
  return totals;
}

}  // namespace zelvar
