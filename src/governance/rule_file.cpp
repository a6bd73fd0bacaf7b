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

// Fills `fault` (when asked for) and rejects.
bool reject(const Document& doc, const Node& n, RuleFileFault* fault, std::string reason,
            std::string rule_id = {}) {
  if (fault) *fault = RuleFileFault{std::move(reason), doc.line_of(n), std::move(rule_id)};
  return false;
}

// Rejects a record that read_record refused at `bad`, the key whose value
// failed (null: a key that is not text, reported at `record`).
bool reject_record(const Document& doc, const Node& record, const Node* bad, RuleFileFault* fault,
                   std::string rule_id = {}) {
  if (!bad) return reject(doc, record, fault, "a key is not text", std::move(rule_id));
  return reject(doc, *bad, fault, "key \"" + std::string(doc.text(*bad)) + "\" is repeated or its value is not text",
                std::move(rule_id));
}

template <std::size_t N>
std::string missing_keys(const std::array<std::string_view, N>& names, std::uint32_t required,
                         std::uint32_t seen) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if ((required >> i & 1u) && !(seen >> i & 1u)) {
      if (!out.empty()) out += ", ";
      out += names[i];
    }
  }
  return out;
}

bool read_rule(const Document& doc, const Node& n, ZelvarRuleDefinition& rule, RuleFileFault* fault) {
  auto entries = yaml::mapping_entries(doc, n);
  if (!entries) return reject(doc, n, fault, "a rule must be a mapping");
  const Node* bad = nullptr;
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
  }, &bad);
  if (!ok) return reject_record(doc, n, bad, fault, rule.id);
  if ((seen & kRuleRequired) != kRuleRequired)
    return reject(doc, n, fault, "missing key: " + missing_keys(kRuleKeys, kRuleRequired, seen), rule.id);
  return true;
}

bool read_rules(const Document& doc, const Node& n, std::vector<ZelvarRuleDefinition>& rules,
                RuleFileFault* fault) {
  auto items = yaml::sequence_items(doc, n);
  if (!items) return reject(doc, n, fault, "\"rules\" must be a list");
  for (std::uint32_t item : *items) {
    if (!read_rule(doc, doc.node(item), rules.emplace_back(), fault)) return false;
  }
  return true;
}

}  // namespace

std::optional<DomainFile> parse_domain_file(std::string_view text) {
  auto doc = yaml::read_document(text);
  if (!doc.ok()) return std::nullopt;
  return read_domain_file(doc.value());
}

std::optional<DomainFile> read_domain_file(const Document& d, RuleFileFault* fault) {
  auto entries = yaml::mapping_entries(d, d.root());
  if (!entries) {
    reject(d, d.root(), fault, "the document must be a mapping");
    return std::nullopt;
  }
  DomainFile file;
  std::uint32_t seen;
  const Node* bad = nullptr;
  bool rules_failed = false;
  const bool ok = yaml::read_record(d, *entries, kDomainKeys, seen, [&](std::size_t f, const Node& v) {
    switch (f) {
      case 0: return yaml::read_text(d, v, file.namespace_);
      case 1: return yaml::read_text(d, v, file.version);
      default: return rules_failed = !read_rules(d, v, file.rules, fault), !rules_failed;
    }
  }, &bad);
  if (!ok) {
    if (!rules_failed) reject_record(d, d.root(), bad, fault);
    return std::nullopt;
  }
  if ((seen & kDomainRequired) != kDomainRequired) {
    reject(d, d.root(), fault, "missing key: " + missing_keys(kDomainKeys, kDomainRequired, seen));
    return std::nullopt;
  }
  return file;
}

}  // namespace zelvar
