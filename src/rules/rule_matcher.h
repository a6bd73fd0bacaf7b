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
              std::shared_ptr<const LineConfirmation> confirmation = nullptr);

  // Every rule whose pattern matches somewhere in `text`; `kind` kAscii
  // promises that it is pure ASCII (PatternDatabase::scan).
  RuleHits match(std::string_view text, TextKind kind = TextKind::kUtf8) const;
  // Drops the hits of `line` that its rules' confirmation rejects.
  void confirm(RuleHits& hits, std::string_view line) const;

  std::size_t size() const { return db_ ? db_->size() : 0; }

  // Rules written across a line break (\n outside a character class in the
  // pattern, as a YAML name on one line and its value on the next) never
  // match a line alone. Whether any of `hits` is such a rule.
  bool spans_lines(const RuleHits& hits) const;
  // The confirmed hits of those rules alone in `lines` (two adjacent lines
  // and the break between them).
  RuleHits match_spanning(std::string_view lines, TextKind kind = TextKind::kUtf8) const;

 private:
  std::shared_ptr<const PatternDatabase> db_;
  std::shared_ptr<const LineConfirmation> confirmation_;
  std::vector<bool> spanning_;  // by rule index
};

}  // namespace zelvar::rules
