// The walk of a source tree that lists the files the scans read.
#pragma once

#include <string_view>
#include <vector>

#include "common/unique_fd.h"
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

// What a walk keeps and where it descends. The engine's walk above uses the
// fixed selection of scan_selection.h; the product's scanner its own policy.
// `dir` is the path of the directory holding `name` (the root as given, then
// joined with "/"); `dir_fd` is its open handle, or -1 when the handle limit
// closed it.
class WalkPolicy {
 public:
  virtual ~WalkPolicy() = default;
  virtual bool want_file(std::string_view dir, std::string_view name) = 0;
  virtual bool want_directory(std::string_view dir, std::string_view name, int dir_fd) = 0;
  // Called with the handle and path of each directory entered (the root
  // first; the handle is only valid during the call), and once when the
  // walk leaves it.
  virtual void entered(int /*fd*/, std::string_view /*path*/) {}
  virtual void left() {}
  // Checked once per directory: true ends the walk early.
  virtual bool stopped() const { return false; }
};

// Walks the directory `root`, already opened as `fd`, in the
// order collect_scan_targets does, keeping what `policy` wants; appends the
// kept regular files to `out`. Links below the root are never followed.
void walk_tree(std::string_view root, UniqueFd fd, WalkPolicy& policy, std::vector<ScanTarget>& out);

}  // namespace zelvar
