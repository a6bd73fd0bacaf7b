#include "governance/rule_file.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "governance/yaml_fields.h"
#include "governance/yaml_reader.h"

namespace zelvar {
namespace {

using yaml::Document;
using yaml::Node;

constexpr std::array<std::string_view, 3> kDomainKeys = {"namespace", "version", "rules"};
constexpr std::uint32_t kDomainRequired = 0b111;

constexpr std::array<std::string_view, 7> kRuleKeys = {
    "id", "name", "category", "description", "severity", "runtime_pattern", "primitives"};
constexpr std::uint32_t kRuleRequired = 0b0010011;  // id, name, severity

constexpr std::array<std::string_view, 5> kPrimitiveKeys = {"action", "object", "context", "authority", "flow"};

bool read_primitives(const Document& doc, const Node& n, std::optional<RulePrimitive>& out) {
  if (yaml::is_unquoted_null(n)) {
    out.reset();
    return true;
  }
  auto entries = yaml::mapping_entries(doc, n);
  if (!entries) return false;
  RulePrimitive p;
  std::uint32_t seen;
  const bool ok = yaml::read_record(doc, *entries, kPrimitiveKeys, seen, [&](std::size_t f, const Node& v) {
    switch (f) {
      case 0: return yaml::read_optional_text(doc, v, p.action);
      case 1: return yaml::read_optional_text(doc, v, p.object);
      case 2: return yaml::read_optional_text(doc, v, p.context);
      case 3: return yaml::read_optional_text(doc, v, p.authority);
      default: return yaml::read_optional_text(doc, v, p.flow);
    }
  });
  if (!ok) return false;
  out = std::move(p);
  return true;
}

bool read_rule(const Document& doc, const Node& n, ZelvarRuleDefinition& rule) {
  auto entries = yaml::mapping_entries(doc, n);
  if (!entries) return false;
  std::uint32_t seen;
  const bool ok = yaml::read_record(doc, *entries, kRuleKeys, seen, [&](std::size_t f, const Node& v) {
    switch (f) {
      case 0: return yaml::read_text(doc, v, rule.id);
      case 1: return yaml::read_text(doc, v, rule.name);
      case 2: return yaml::read_optional_text(doc, v, rule.category);
      case 3: return yaml::read_optional_text(doc, v, rule.description);
      case 4: return yaml::read_text(doc, v, rule.severity);
      case 5: return yaml::read_optional_text(doc, v, rule.runtime_pattern);
      default: return read_primitives(doc, v, rule.primitives);
    }
  });
  return ok && (seen & kRuleRequired) == kRuleRequired;
}

bool read_rules(const Document& doc, const Node& n, std::vector<ZelvarRuleDefinition>& rules) {
  auto items = yaml::sequence_items(doc, n);
  if (!items) return false;
  for (std::uint32_t item : *items) {
    if (!read_rule(doc, doc.node(item), rules.emplace_back())) return false;
  }
  return true;
}

}  // namespace

std::optional<DomainFile> parse_domain_file(std::string_view text) {
  auto doc = yaml::read_document(text);
  if (!doc.ok()) return std::nullopt;
  const Document& d = doc.value();
  auto entries = yaml::mapping_entries(d, d.root());
  if (!entries) return std::nullopt;
  DomainFile file;
  std::uint32_t seen;
  const bool ok = yaml::read_record(d, *entries, kDomainKeys, seen, [&](std::size_t f, const Node& v) {
    switch (f) {
      case 0: return yaml::read_text(d, v, file.namespace_);
      case 1: return yaml::read_text(d, v, file.version);
      default: return read_rules(d, v, file.rules);
    }
  });
  if (!ok || (seen & kDomainRequired) != kDomainRequired) return std::nullopt;
  return file;
}

}  // namespace zelvar
