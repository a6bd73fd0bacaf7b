// The mitigation map read from the governance folder at engine construction,
// and the healing payloads built from it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "governance/keyed_hash.h"
#include "governance/records.h"

namespace zelvar {

// Keyed per process (keyed_hash.h); searched by exact bytes.
using MitigationMap = std::unordered_map<std::string, MitigationEntry, KeyedHash, std::equal_to<>>;

inline constexpr std::string_view kMitigationFilePath = "zelvar/governance/mitigation.zelvar";

// Never fails: an absent, unreadable, non-UTF-8 or rejected file gives an
// empty map.
MitigationMap load_mitigations(const std::filesystem::path& path);

// The map read from a mitigation file's text, or nullopt when the document
// is rejected (a single faulty entry rejects it all).
[[nodiscard]] std::optional<MitigationMap> parse_mitigation_file(std::string_view text);

struct HealingPayload {
  std::string status;
  std::string violation_id;
  std::string rule_name;
  std::string severity;
  std::string reroute_directive;
  std::string statutory_reference;
};

HealingPayload build_healing_payload(const MitigationMap& map, std::string_view rule_id,
                                     std::string_view default_name, std::string_view severity,
                                     std::string_view statute_ref);

}  // namespace zelvar
