// Placeholder bodies; replaced by the governance implementation.
#include "governance/mitigation.h"
#include "governance/statutory_table.h"

namespace zelvar {
MitigationMap load_mitigations(const std::filesystem::path&) { return {}; }
HealingPayload build_healing_payload(const MitigationMap&, std::string_view, std::string_view,
                                     std::string_view, std::string_view) {
  return {};
}
StatutoryTable build_statutory_table() { return {}; }
}  // namespace zelvar
