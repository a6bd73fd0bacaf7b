// Python methods of the governance subsystem.
#include <string>

#include "governance/mitigation.h"
#include "governance/rule_loader.h"
#include "governance/statutory_table.h"
#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {

// Matches four text arguments, hands them with engine.mitigations to build_healing_payload, and
// copies six fields of its result into a dict; the dict's keys are fixed here and do not share the
// argument names.
PyObject* generate_healing_payload(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState& engine) -> PyRef {
    // This order is the positional order callers use and the order in which t[0] to t[3] reach
    // build_healing_payload; swapping two names swaps which text fills which parameter.
    static constexpr std::array<const char*, 4> kNames{"rule_id", "default_name", "severity", "statute_ref"};
    std::array<PyObject*, 4> a{};
    std::array<std::string_view, 4> t{};
    if (!match_args<4>(args, kwargs, "ZelvarEngine.generate_healing_payload", kNames, a)) return {};
    if (!as_texts(a, kNames, t)) return {};
    const HealingPayload p = build_healing_payload(engine.mitigations, t[0], t[1], t[2], t[3]);
    DictBuilder d;
    d.set("status", to_py(p.status));
    d.set("violation_id", to_py(p.violation_id));
    d.set("rule_name", to_py(p.rule_name));
    d.set("severity", to_py(p.severity));
    d.set("reroute_directive", to_py(p.reroute_directive));
    d.set("statutory_reference", to_py(p.statutory_reference));
    return d.finish();
  });
}

// Loads into a local map that is dropped on return, so the engine's state is untouched; the call
// only reports what the directory yields.
PyObject* load_rules_from_dir(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState&) -> PyRef {
    std::array<PyObject*, 1> a{};
    if (!match_args<1>(args, kwargs, "ZelvarEngine.load_rules_from_dir", {"gov_dir"}, a)) return {};
    std::string_view gov_dir;
    if (!as_text(a[0], "gov_dir", gov_dir)) return {};
    RuleMap rules;
    load_rules_recursive(std::string(gov_dir), rules);
    ListBuilder ids;
    // Ids come out in the map's iteration order; a failed append returns null at once.
    for (const auto& [id, rule] : rules) {
      if (!ids.append(to_py(id))) return {};
    }
    // The list is finished before the dict is begun, so a failure returns here instead of reaching
    // d.set with a null value.
    PyRef id_list = ids.finish();
    if (!id_list) return {};
    DictBuilder d;
    // Both values come from the same map, so the count always equals the length of rule_ids.
    d.set("total_rules_loaded", to_py_u64(rules.size()));
    d.set("rule_ids", std::move(id_list));
    return d.finish();
  });
}

// An unknown rule id, or an empty table, gives an empty list rather than an error; a known one
// gives one dict per mapping row, in the row order the table holds.
PyObject* get_statutory_mappings(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState& engine) -> PyRef {
    std::array<PyObject*, 1> a{};
    if (!match_args<1>(args, kwargs, "ZelvarEngine.get_statutory_mappings", {"rule_id"}, a)) return {};
    std::string_view rule_id;
    if (!as_text(a[0], "rule_id", rule_id)) return {};
    ListBuilder rows;
    if (!engine.statutory_table.empty()) {
      auto it = engine.statutory_table.find(rule_id);
      if (it != engine.statutory_table.end()) {
        for (const StatutoryMapping& row : it->second) {
          DictBuilder d;
          d.set("rule_id", to_py(row.rule_id));
          d.set("framework_id", to_py(row.framework_id));
          d.set("statute_title", to_py(row.statute_title));
          d.set("primary_article", to_py(row.primary_article));
          d.set("jurisdiction", to_py(row.jurisdiction));
          d.set("penalty_level", to_py(row.penalty_level));
          if (!rows.append(d.finish())) return {};
        }
      }
    }
    return rows.finish();
  });
}

}  // namespace zelvar::py
