// Record types of rule files and of the mitigation file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelvar {

struct RulePrimitive {
  std::optional<std::string> action;
  std::optional<std::string> object;
  std::optional<std::string> context;
  std::optional<std::string> authority;
  std::optional<std::string> flow;
};

struct ZelvarRuleDefinition {
  std::string id;
  std::string name;
  std::optional<std::string> category;
  std::optional<std::string> description;
  std::string severity;
  std::optional<std::string> runtime_pattern;
  std::optional<RulePrimitive> primitives;
};

struct DomainFile {
  std::string namespace_;
  std::string version;
  std::vector<ZelvarRuleDefinition> rules;
};

struct MitigationEntry {
  std::string name;
  std::string remediation;
};

}  // namespace zelvar
