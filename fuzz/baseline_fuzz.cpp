// libFuzzer target for reading baseline files natively.
//
// The input is a baseline file's text. Whatever it holds, reading must not
// crash; when it is read, every entry must be found again by its
// fingerprint, each fingerprint once, and its rule ids must lie within the
// ids kept.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "scanner/baseline_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = zelvar::scanner::parse_plain_baseline(text, "zelvar_baseline", 1);
  if (!entries) return 0;
  std::set<std::string_view> fingerprints;
  const auto& all = entries->entries();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (entries->index_of(all[i].fingerprint) != i) std::abort();
    if (!fingerprints.insert(all[i].fingerprint).second) std::abort();
    if (all[i].first_id + all[i].id_count > entries->id_total()) std::abort();
  }
  return 0;
}
