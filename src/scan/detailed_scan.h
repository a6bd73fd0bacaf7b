// The detailed scan: every line on which a detection pattern matches.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "patterns/pattern_set.h"
#include "scan/scan_records.h"

namespace zelvar {

// Appends a finding for each line of `block` that the set matches, tested
// on the line alone. `block` is whole lines of valid UTF-8 (the last may lack
// its line feed) starting at line number `first_line`. One pass over the
// block tells whether anything matches and where each match ends; only the
// lines holding those ends are tested alone.
void find_in_block(const DetectionPatternSet& set, std::string_view block,
                   std::uint64_t first_line, std::vector<LineFinding>& out);

// The per-file step: validates the file, counts its lines and collects its
// findings in line order. One pass of the set over the whole file settles
// the common case of a file that matches nothing.
[[nodiscard]] std::optional<FileScanResult> find_lines_step(const DetectionPatternSet& set,
                                              ScanTarget& target);

// Walks `root` and runs find_lines_step over it in parallel; the records
// come in walk order.
std::vector<FileScanResult> run_detailed_scan(std::string_view root,
                                              const DetectionPatternSet& set);

}  // namespace zelvar
