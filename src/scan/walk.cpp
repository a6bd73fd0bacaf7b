#include "scan/walk.h"

#include "scan/scan_selection.h"
#include "scan/tree_walk.h"

namespace zelvar {
namespace {

// The engine's selection. The directory's own path holds no excluded
// fragment (the root is checked before the walk, and no directory with one
// is entered), and a fragment holds no "/", so only the entry's name can add
// one: both tests look at the name alone, before any path is built.
class EngineSelection final : public ParallelWalkPolicy {
 public:
  bool want_file(std::string_view, std::string_view name) const override {
    return is_scan_target(name);
  }
  // Every file below a directory whose path holds an excluded fragment
  // holds it too, so descending would add nothing: skip the I/O.
  bool want_directory(std::string_view, std::string_view name, int) const override {
    return !has_excluded_fragment(name);
  }
};

}  // namespace

const ParallelWalkPolicy& engine_selection() {
  static const EngineSelection selection;
  return selection;
}

std::vector<FileScanResult> scan_tree(std::string_view root, const ParallelWalkPolicy& policy,
                                      const FileStep& step) {
  return walk_records<FileScanResult>(root, policy, step);
}

}  // namespace zelvar
