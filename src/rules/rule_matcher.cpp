#include "rules/rule_matcher.h"

#include <algorithm>

namespace zelvar::rules {

RuleHits RuleMatcher::match(std::string_view text, TextKind kind) const {
  RuleHits hits;
  if (!db_) return hits;  // a set without patterns matches nothing
  // Compiled with one report per pattern and scan: no duplicates to drop,
  // only the order to settle.
  db_->scan(text, [](unsigned int id, std::uint64_t, void* ctx) {
    static_cast<std::vector<std::uint32_t>*>(ctx)->push_back(id);
    return false;
  }, &hits.ids, kind);
  std::sort(hits.ids.begin(), hits.ids.end());
  return hits;
}

void RuleMatcher::confirm(RuleHits& hits, std::string_view line) const {
  if (!confirmation_) return;
  std::erase_if(hits.ids, [&](std::uint32_t id) { return !confirmation_->confirm(id, line); });
}

}  // namespace zelvar::rules
