// The product's scan of a git history: every distinct blob that the log
// (scan/history_log.h) shows a selected path receiving is read once,
// through `git cat-file --batch` (one process per worker, so that git's
// decompression runs in parallel), and matched as a file of the tree scan
// is (scan_text: the same rules, confirmation and skipped-file reasons).
// Memory holds one blob per worker, never the history's bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "scan/history_log.h"
#include "scanner/rule_scan.h"

namespace zelvar::scanner {

struct HistorySettings {
  // git's arguments up to a command's name (["git", "--git-dir=D"]); the
  // revisions of the history (read_history), or, when not empty, the
  // command that lists what is staged (read_history_log).
  std::vector<std::string> git;
  std::vector<std::string> revisions;
  std::vector<std::string> staged_command;
  // Ignore files are read from this work tree by path; "" for none (a bare
  // repository, or --no-ignore). Selection's other parts as for a tree.
  std::string work_tree;
  ScanSettings scan;
};

// A blob with something to show, or skipped: which one and where it came in.
struct HistoryBlob {
  std::uint32_t blob = 0;    // in the log's blobs
  std::uint32_t commit = 0;  // the first commit that left it at a selected path
  std::uint64_t carriers = 0;  // commits whose tree holds it (at any path)
};

struct HistoryOutcome {
  HistoryLog log;
  ScanOutcome scan;  // files and skipped of blobs, each blob's first path as its relative path
  std::vector<HistoryBlob> files;    // parallel to scan.files
  std::vector<HistoryBlob> skipped;  // parallel to scan.skipped
  std::uint64_t blobs_seen = 0;      // distinct blobs at any path
};

// Reads the log, selects, reads and matches each selected blob once, and
// counts the commits that carry each blob with something to show. `control`
// counts blobs (found: to read; done: read). An error when git fails (bad
// range, not a repository, not installed).
[[nodiscard]] Result<HistoryOutcome> run_history_scan(const HistorySettings& settings, const RuleMatcher& matcher,
                                                      ScanControl& control);

// Whether a path of the history is read: the tree scan's selection
// (kinds, globs, excluded folders as whole components), by path alone.
bool history_path_selected(const FileSelection& selection, std::string_view path);

}  // namespace zelvar::scanner
