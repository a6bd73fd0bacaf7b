// Python methods of the audit subsystem.
#include "audit/audit.h"
#include "lib/audit_result.h"
#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {

PyRef audit_result_dict(const AuditVerdict& verdict, std::string_view version, AuditResultKeys keys) {
  const RiskAssessment risk = verdict.risk();
  ListBuilder violations;
  for (std::size_t i = 0; i < verdict.violation_count(); ++i) violations.append(to_py(verdict.row(i).violation));
  DictBuilder d;
  d.set("is_compliant", to_py_bool(verdict.is_compliant()));
  d.set("rule_version", to_py(version));
  d.set("violations", violations.finish());
  if (keys == AuditResultKeys::kSynchronous) {
    ListBuilder rule_ids;
    for (std::size_t i = 0; i < verdict.violation_count(); ++i) rule_ids.append(to_py(verdict.row(i).rule_id));
    d.set("matched_rule_ids", rule_ids.finish());
  }
  d.set("risk_score", to_py_double(risk.risk_score));
  d.set("risk_level", to_py(risk.risk_level));
  d.set("execution_microsec", to_py_micros(verdict.execution_microsec()));
  return d.finish();
}

PyObject* audit_payload(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState& engine) -> PyRef {
    std::array<PyObject*, 1> a{};
    if (!match_args<1>(args, kwargs, "ZelvarEngine.audit_payload", {"payload_bytes"}, a)) return {};
    std::string_view payload;
    if (!as_bytes(a[0], "payload_bytes", payload)) return {};

    auto audited = audit_payload_bytes(*engine.pattern_set, payload);
    if (!audited.ok()) {
      raise(audited.error());
      return {};
    }
    return audit_result_dict(audited.value(), engine.version, AuditResultKeys::kSynchronous);
  });
}

}  // namespace zelvar::py
