// libFuzzer target for the governance YAML layer: the tree reader, the rule
// file reader and the mitigation file reader over the same input, plus the
// trimming of every accepted remediation text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "governance/mitigation.h"
#include "governance/rule_file.h"
#include "common/white_space.h"
#include "governance/yaml_reader.h"

namespace {

// Walks every node reachable from the root, aliases included, with an
// explicit stack: an accepted document must be a well-formed tree whose
// expansion stays within the limits the reader promises.
void check_tree(const zelvar::yaml::Document& doc, const zelvar::yaml::Limits& limits) {
  std::uint64_t visited = 0;
  const std::uint64_t budget = limits.max_alias_nodes + (std::uint64_t{1} << 22);
  std::vector<const zelvar::yaml::Node*> stack{&doc.root()};
  while (!stack.empty() && visited < budget) {
    const zelvar::yaml::Node* n = stack.back();
    stack.pop_back();
    ++visited;
    if (n->kind == zelvar::yaml::NodeKind::kScalar) {
      (void)doc.text(*n).size();
      continue;
    }
    if (n->kind == zelvar::yaml::NodeKind::kMapping && n->count % 2 != 0) __builtin_trap();
    for (std::uint32_t child : doc.children(*n)) stack.push_back(&doc.node(child));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Tight limits reach the rejection paths with small inputs.
  const zelvar::yaml::Limits tight{8, 64, 256};
  if (auto doc = zelvar::yaml::read_document(text, tight); doc.ok()) check_tree(doc.value(), tight);
  if (auto doc = zelvar::yaml::read_document(text); doc.ok()) check_tree(doc.value(), {});

  (void)zelvar::parse_domain_file(text);
  if (auto map = zelvar::parse_mitigation_file(text)) {
    for (const auto& [id, entry] : *map) {
      auto p = zelvar::build_healing_payload(*map, id, "d", "s", "r");
      if (p.reroute_directive != zelvar::trim_white_space(entry.remediation)) __builtin_trap();
    }
  }
  return 0;
}
