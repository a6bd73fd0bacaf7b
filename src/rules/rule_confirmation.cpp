/*
 * Builds one slot per database rule id, either compiling every Confirmer up front or keeping the
 * specs to compile on first use. confirm() looks up the rule's slot and lets the hit stand when it
 * holds no Confirmer.
 */
#include "rules/rule_confirmation.h"

namespace zelvar::rules {

Result<std::shared_ptr<const RuleConfirmation>> RuleConfirmation::compile(
    const std::vector<std::optional<ConfirmSpec>>& specs, std::size_t* failed) {
  auto out = std::make_shared<RuleConfirmation>();
  out->by_rule_.reserve(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // Every index gets a slot, even a nullopt spec, so slot i always belongs to rule i; the
    // unique_ptr keeps each Slot, whose once_flag cannot move, at a fixed address.
    auto& slot = *out->by_rule_.emplace_back(std::make_unique<Slot>());
    if (!specs[i]) continue;
    auto confirmer = Confirmer::compile(*specs[i]);
    if (!confirmer.ok()) {
      // Compilation stops at the first failing spec.
      if (failed) *failed = i;
      return confirmer.error();
    }
    slot.confirmer.emplace(std::move(confirmer).value());
  }
  return std::shared_ptr<const RuleConfirmation>(std::move(out));
}

std::shared_ptr<const RuleConfirmation> RuleConfirmation::deferred(std::vector<std::optional<ConfirmSpec>> specs) {
  auto out = std::make_shared<RuleConfirmation>();
  out->deferred_ = true;
  out->by_rule_.reserve(specs.size());
  for (auto& spec : specs) out->by_rule_.emplace_back(std::make_unique<Slot>())->spec = std::move(spec);
  return out;
}

bool RuleConfirmation::confirm(std::uint32_t id, std::string_view line) const {
  if (id >= by_rule_.size()) return true;
  const Slot& slot = *by_rule_[id];
  if (deferred_ && slot.spec) {
    // Concurrent scanning threads compile a slot at most once; a failed compile leaves the
    // confirmer empty.
    std::call_once(slot.once, [&slot] {
      auto compiled = Confirmer::compile(*slot.spec);
      if (compiled.ok()) slot.confirmer.emplace(std::move(compiled).value());
    });
  }
  if (!slot.confirmer) return true;
  return slot.confirmer->confirm(line);
}

}  // namespace zelvar::rules
