// The product's scan: the engine's pipeline (walk, read, one whole-file
// pass, per-line search only in files with a hit, ordered parallel phase)
// with the user's file selection and rules, progress and cancellation.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/file_selection.h"
#include "scanner/rule_matcher.h"

namespace zelvar::scanner {

struct ScanSettings {
  FileSelection selection;
  std::uint64_t max_file_bytes = 16u << 20;  // larger files are skipped as too large
  int threads = 0;                           // 0: the whole pool
};

// Shared between the scan and the thread that waits for it.
struct ScanControl {
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> found{0};  // files selected so far
  std::atomic<std::uint64_t> done{0};   // files finished (read, skipped or failed)
};

struct LineHit {
  std::uint64_t line = 0;  // 1-based
  std::string content;     // trimmed of White_Space at both ends
  std::vector<std::uint32_t> rules;
};

struct ScannedFile {
  std::size_t root = 0;  // index of the root it was found under
  std::string relative;  // below the root ("" when the root is the file)
  std::uint64_t lines = 0;
  bool replaced = false;  // held invalid UTF-8, scanned with U+FFFD in its place
  std::vector<LineHit> hits;
  // The bytes below the root when the name is not valid UTF-8 (`relative`
  // then holds U+FFFD in their place, and is what fingerprints are made
  // of); empty otherwise.
  std::string raw_relative;
};

struct SkippedFile {
  std::size_t root = 0;
  std::string relative;
  // "unreadable", "too large", "not UTF-8", "path too long"; for a folder
  // that could not be opened, "unreadable folder" or "path too long"
  std::string reason;
  std::string raw_relative;  // as ScannedFile's
};

struct ScanOutcome {
  std::uint64_t files_scanned = 0;  // read and matched, with or without hits
  std::uint64_t lines = 0;          // in all of them
  // Only the scanned files with something to show (hit lines, or bytes
  // replaced), in walk order, roots in the order given: a record for each of
  // 20,000 files was moved three times and freed for nothing.
  std::vector<ScannedFile> files;
  std::vector<SkippedFile> skipped;
  bool cancelled = false;
};

// The matching half of one file's scan, for bytes read by any means (a file,
// a git blob): `text` is the whole content and `relative` the path it is
// reported under. Fills `out` (lines, replaced bytes, hit lines); returns
// null, or why the content was skipped ("not UTF-8"). Thread-safe as the
// matcher is.
[[nodiscard]] const char* scan_text(std::string_view text, std::string_view relative, const RuleMatcher& matcher,
                                    const std::atomic<bool>& cancel, ScannedFile& out);

// Scans each root: a directory is walked; a file is read whatever its kind.
// A root that does not exist is listed as skipped ("not found").
ScanOutcome run_rule_scan(const std::vector<std::string>& roots, const ScanSettings& settings,
                          const RuleMatcher& matcher, ScanControl& control);

}  // namespace zelvar::scanner
