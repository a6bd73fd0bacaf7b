#include "rules/rule_confirmation.h"

namespace zelvar::rules {

Result<std::shared_ptr<const RuleConfirmation>> RuleConfirmation::compile(
    const std::vector<std::optional<ConfirmSpec>>& specs, std::size_t* failed) {
  auto out = std::make_shared<RuleConfirmation>();
  out->by_rule_.reserve(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!specs[i]) {
      out->by_rule_.emplace_back(std::nullopt);
      continue;
    }
    auto confirmer = Confirmer::compile(*specs[i]);
    if (!confirmer.ok()) {
      if (failed) *failed = i;
      return confirmer.error();
    }
    out->by_rule_.emplace_back(std::move(confirmer).value());
  }
  return std::shared_ptr<const RuleConfirmation>(std::move(out));
}

bool RuleConfirmation::confirm(std::uint32_t id, std::string_view line) const {
  if (id >= by_rule_.size() || !by_rule_[id]) return true;
  return by_rule_[id]->confirm(line);
}

}  // namespace zelvar::rules
