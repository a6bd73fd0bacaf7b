#include "governance/mitigation.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "governance/text_file.h"
#include "common/white_space.h"
#include "governance/yaml_fields.h"
#include "governance/yaml_reader.h"

namespace zelvar {
namespace {

using yaml::Document;
using yaml::Node;

constexpr std::array<std::string_view, 2> kFileKeys = {"version", "mitigations"};
constexpr std::array<std::string_view, 2> kEntryKeys = {"name", "remediation"};
// read_record's `seen` when every key of the list was present.
constexpr std::uint32_t kAllFileKeys = (1u << kFileKeys.size()) - 1;
constexpr std::uint32_t kAllEntryKeys = (1u << kEntryKeys.size()) - 1;

constexpr std::string_view kBlockedStatus = "BLOCKED_BY_ZELVAR";
constexpr std::string_view kGenericDirective = "Sanitize and enforce structural boundaries for rule ";

bool read_entry(const Document& doc, const Node& n, MitigationEntry& entry) {
  auto entries = yaml::mapping_entries(doc, n);
  if (!entries) return false;
  std::uint32_t seen;
  const bool ok = yaml::read_record(doc, *entries, kEntryKeys, seen, [&](std::size_t f, const Node& v) {
    return yaml::read_text(doc, v, f == 0 ? entry.name : entry.remediation);
  });
  return ok && seen == kAllEntryKeys;
}

// Rule identifier keys may repeat: the later entry replaces the earlier one.
bool read_mitigations(const Document& doc, const Node& n, MitigationMap& map) {
  auto entries = yaml::mapping_entries(doc, n);
  if (!entries) return false;
  for (std::size_t i = 0; i + 1 < entries->size(); i += 2) {
    const Node& key = doc.node((*entries)[i]);
    if (key.kind != yaml::NodeKind::kScalar) return false;
    MitigationEntry entry;
    if (!read_entry(doc, doc.node((*entries)[i + 1]), entry)) return false;
    map.insert_or_assign(std::string(doc.text(key)), std::move(entry));
  }
  return true;
}

}  // namespace

std::optional<MitigationMap> parse_mitigation_file(std::string_view text) {
  auto doc = yaml::read_document(text);
  if (!doc.ok()) return std::nullopt;
  const Document& d = doc.value();
  auto entries = yaml::mapping_entries(d, d.root());
  if (!entries) return std::nullopt;
  MitigationMap map;
  std::string version;  // required, then dropped
  std::uint32_t seen;
  const bool ok = yaml::read_record(d, *entries, kFileKeys, seen, [&](std::size_t f, const Node& v) {
    if (f == 0) return yaml::read_text(d, v, version);
    return read_mitigations(d, v, map);
  });
  if (!ok || seen != kAllFileKeys) return std::nullopt;
  return map;
}

MitigationMap load_mitigations(const std::filesystem::path& path) {
  auto text = read_utf8_file(path.c_str());
  if (!text.ok()) return {};
  auto map = parse_mitigation_file(text.value());
  return map ? std::move(*map) : MitigationMap{};
}

HealingPayload build_healing_payload(const MitigationMap& map, std::string_view rule_id,
                                     std::string_view default_name, std::string_view severity,
                                     std::string_view statute_ref) {
  HealingPayload p;
  p.status = kBlockedStatus;
  p.violation_id = rule_id;
  p.severity = severity;
  p.statutory_reference = statute_ref;
  auto it = map.empty() ? map.end() : map.find(rule_id);
  if (it != map.end()) {
    p.rule_name = it->second.name;
    p.reroute_directive = trim_white_space(it->second.remediation);
  } else {
    p.rule_name = default_name;
    p.reroute_directive.reserve(kGenericDirective.size() + rule_id.size() + 1);
    p.reroute_directive.append(kGenericDirective).append(rule_id).push_back('.');
  }
  return p;
}

}  // namespace zelvar
