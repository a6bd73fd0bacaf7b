#include "rules/rule_matcher.h"

#include <algorithm>

namespace zelvar::rules {
namespace {

// Whether the pattern writes a line break (\n) outside a character class:
// [^\n] and an escaped backslash before n (\\n) do not count.
bool writes_line_break(std::string_view pattern) {
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size() && pattern[i + 1] == 'n' && !in_class) return true;
      ++i;  // the escaped character is taken as it is
    } else if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    }
  }
  return false;
}

}  // namespace

RuleMatcher::RuleMatcher(std::shared_ptr<const PatternDatabase> db,
                         std::shared_ptr<const LineConfirmation> confirmation)
    : db_(std::move(db)), confirmation_(std::move(confirmation)) {
  if (!db_) return;
  spanning_.resize(db_->size());
  for (std::size_t i = 0; i < db_->size(); ++i) spanning_[i] = writes_line_break(db_->text(i));
}

bool RuleMatcher::spans_lines(const RuleHits& hits) const {
  return std::any_of(hits.ids.begin(), hits.ids.end(),
                     [&](std::uint32_t id) { return id < spanning_.size() && spanning_[id]; });
}

RuleHits RuleMatcher::match_spanning(std::string_view lines, TextKind kind) const {
  RuleHits hits = match(lines, kind);
  std::erase_if(hits.ids, [&](std::uint32_t id) { return id >= spanning_.size() || !spanning_[id]; });
  if (!hits.empty()) confirm(hits, lines);
  return hits;
}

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
