// The confirmation of a whole compiled rule set: one Confirmer for each rule
// that asks for one, found by the rule's index in the pattern database.
//
// Built once by compile() and then frozen; confirm() is const and called by
// every scanning thread at once. Shared (shared_ptr) by the matchers that use it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "rules/confirm.h"
#include "scanner/rule_matcher.h"

namespace zelvar::rules {

class RuleConfirmation final : public scanner::LineConfirmation {
 public:
  // specs[i] is the confirmation of database rule i, or nullopt for a rule
  // whose hits stand as they are. On an error `*failed` is the index of the
  // spec at fault.
  static Result<std::shared_ptr<const RuleConfirmation>> compile(
      const std::vector<std::optional<ConfirmSpec>>& specs, std::size_t* failed);

  // Rules without a confirmation (and ids past the end) keep their hits.
  bool confirm(std::uint32_t id, std::string_view line) const override;

 private:
  std::vector<std::optional<Confirmer>> by_rule_;
};

}  // namespace zelvar::rules
