// The confirmation of a whole compiled rule set: one Confirmer for each rule
// that asks for one, found by the rule's index in the pattern database.
//
// Built once by compile() (or deferred()) and then frozen; confirm() is const
// and called by every scanning thread at once. Shared (shared_ptr) by the
// matchers that use it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "rules/confirm.h"
#include "rules/rule_matcher.h"

namespace zelvar::rules {

class RuleConfirmation final : public LineConfirmation {
 public:
  // specs[i] is the confirmation of database rule i, or nullopt for a rule
  // whose hits stand as they are. On an error `*failed` is the index of the
  // spec at fault.
  static Result<std::shared_ptr<const RuleConfirmation>> compile(
      const std::vector<std::optional<ConfirmSpec>>& specs, std::size_t* failed);

  // The same confirmation, each rule's Confirmer compiled the first time a
  // line hits that rule: a rule set whose specs were checked before (the
  // rule cache holds only sets whose every spec compiled) starts without
  // compiling expressions it may never use. Should a spec fail to compile
  // all the same, its rule's hits stand unconfirmed, never silently dropped.
  static std::shared_ptr<const RuleConfirmation> deferred(std::vector<std::optional<ConfirmSpec>> specs);

  // Rules without a confirmation (and ids past the end) keep their hits.
  bool confirm(std::uint32_t id, std::string_view line) const override;

 private:
  // One rule's confirmation: compiled at once, or on first use.
  struct Slot {
    std::optional<ConfirmSpec> spec;  // kept until compiled (deferred only)
    mutable std::once_flag once;
    mutable std::optional<Confirmer> confirmer;
  };
  std::vector<std::unique_ptr<Slot>> by_rule_;
  bool deferred_ = false;
};

}  // namespace zelvar::rules
