// The raw log of a history (git log --raw -z, git diff --cached --raw -z)
// is parsed without crashing whatever the bytes, and what it yields holds
// together: every change names a commit, a path and a blob (or none) that
// exist, and every first parent comes before its child.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scan/history_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zelvar::HistoryLog log =
      zelvar::parse_history_log(std::string_view(reinterpret_cast<const char*>(data), size));
  for (std::size_t i = 0; i < log.commits.size(); ++i) {
    const std::int32_t parent = log.commits[i].first_parent;
    if (parent >= static_cast<std::int32_t>(i) || parent < -1) std::abort();
  }
  std::uint32_t last = 0;
  for (const zelvar::HistoryChange& c : log.changes) {
    if (c.commit >= log.commits.size() || c.path >= log.paths.size()) std::abort();
    if (c.blob >= static_cast<std::int32_t>(log.blobs.size()) || c.blob < -1) std::abort();
    if (c.commit < last) std::abort();  // grouped by commit, oldest first
    last = c.commit;
  }
  return 0;
}
