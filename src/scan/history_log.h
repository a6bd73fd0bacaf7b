// What a history holds, as git's raw diffs tell it: commits (oldest first)
// and, for each, the paths it changed against its first parent and the
// blobs it left there. Read from `git log` and `git diff-tree --stdin`
// (read_history), or from `git diff --cached --raw -z` for what is staged;
// blobs are never read here (history_scan.h reads each selected one once).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"

namespace zelvar {

struct HistoryCommit {
  std::string id;      // "" for what is staged
  std::string author;
  std::string date;    // strict ISO 8601, as %aI writes it
  std::int32_t first_parent = -1;  // index of its first parent, -1 when outside what was read
  std::string first_parent_id;     // "" for a root commit
};

struct HistoryChange {
  std::uint32_t commit = 0;
  std::uint32_t path = 0;
  std::int32_t blob = -1;  // the regular file left at the path; -1: deleted, or not a regular file
};

// Built once by read_history_log, then read-only: safe to share between
// threads.
struct HistoryLog {
  std::vector<HistoryCommit> commits;  // parents before children
  std::vector<std::string> paths;      // as git writes them, "/"-separated
  std::vector<std::string> blobs;      // object ids, hexadecimal
  std::vector<HistoryChange> changes;  // by commit, in git's order within one
};

// The format that read_history_log parses: each commit's header, then its
// raw changes. Passed to `git log` by the caller with the rest of its
// arguments.
inline constexpr const char* kHistoryLogFormat = "--format=%x01%H %P%x00%an%x00%aI";

// Runs `argv` (git log with kHistoryLogFormat and -z, with or without
// --raw --no-abbrev; or git diff --raw -z --no-abbrev, whose changes go to
// one commit without id) and reads what it writes. Stops early when `cancel` is set (the log
// is then partial). An error carries git's own message.
[[nodiscard]] Result<HistoryLog> read_history_log(const std::vector<std::string>& argv,
                                                  const std::atomic<bool>& cancel);

// The commits of `revisions` (git log's arguments: ["--all"], or
// ["--end-of-options", "A..B"]) of the repository that `git` (["git",
// "--git-dir=D"]) names, and what each changed against its first parent:
// the commits from one `git log` without diffs, their changes from
// `processes` `git diff-tree --stdin` processes side by side, each given a
// run of neighbouring commits. One log with --raw computed the same diffs
// on one core: 3.6 s of pydantic-ai's 31,948 commits.
[[nodiscard]] Result<HistoryLog> read_history(const std::vector<std::string>& git,
                                              const std::vector<std::string>& revisions, unsigned processes,
                                              const std::atomic<bool>& cancel);

// Parses the text that such a command writes (all of it): for the tests and
// the fuzz target. Malformed records are skipped.
HistoryLog parse_history_log(std::string_view text);

}  // namespace zelvar
