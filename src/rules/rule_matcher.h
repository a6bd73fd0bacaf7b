// A compiled rule set as the scans and the product gate use it: which rules
// match a text, and the confirmation that may drop a hit.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "patterns/pattern_db.h"

namespace zelvar::rules {

// The rules that matched, by index into the compiled list, ascending, each
// once.
struct RuleHits {
  std::vector<std::uint32_t> ids;
  bool empty() const { return ids.empty(); }
};

// A second, exact check of a line that a rule's pattern hit (for example a
// secret's entropy). Implementations are frozen before a scan and called
// from many threads at once.
class LineConfirmation {
 public:
  virtual ~LineConfirmation() = default;
  // Whether the hit of rule `id` on `line` stands.
  virtual bool confirm(std::uint32_t id, std::string_view line) const = 0;
};

// `db` may be null: a rule set without patterns, which matches nothing.
class RuleMatcher {
 public:
  RuleMatcher(std::shared_ptr<const PatternDatabase> db,
              std::shared_ptr<const LineConfirmation> confirmation = nullptr)
      : db_(std::move(db)), confirmation_(std::move(confirmation)) {}

  // Every rule whose pattern matches somewhere in `text`; `kind` kAscii
  // promises that it is pure ASCII (PatternDatabase::scan).
  RuleHits match(std::string_view text, TextKind kind = TextKind::kUtf8) const;
  // Drops the hits of `line` that its rules' confirmation rejects.
  void confirm(RuleHits& hits, std::string_view line) const;

  std::size_t size() const { return db_ ? db_->size() : 0; }

 private:
  std::shared_ptr<const PatternDatabase> db_;
  std::shared_ptr<const LineConfirmation> confirmation_;
};

}  // namespace zelvar::rules
