// Python methods of the audit subsystem.
#include "audit/audit.h"
#include "lib/audit_result.h"
#include "lib/boundary.h"
#include "lib/methods.h"

namespace zelvar::py {

namespace {

// The result's keys in their order. Each result gets new str objects for
// them, as for every value: only their lengths are known here, to spare a
// strlen per key.
constexpr std::string_view kIsCompliant = "is_compliant";
constexpr std::string_view kRuleVersion = "rule_version";
constexpr std::string_view kViolations = "violations";
constexpr std::string_view kMatchedRuleIds = "matched_rule_ids";
constexpr std::string_view kRiskScore = "risk_score";
constexpr std::string_view kRiskLevel = "risk_level";
constexpr std::string_view kExecutionMicrosec = "execution_microsec";

// A new str of the result's texts (keys, version, messages, rule ids,
// levels). For ASCII, as they are, Latin-1 decoding gives the same str for
// fewer instructions than the UTF-8 decoder of to_py(); anything else takes
// to_py().
PyRef text_to_py(std::string_view text) {
  unsigned char high = 0;
  for (char c : text) high |= static_cast<unsigned char>(c);
  if (high >= 0x80) return to_py(text);
  return PyRef::steal(PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

bool set(DictBuilder& d, std::string_view key, PyRef value) {
  PyRef k = text_to_py(key);
  if (!k) value = PyRef();  // a missing value fails the builder before the key is used
  return d.set(k.get(), std::move(value));
}

// One new str per matched row, in a list made at its final length: no
// growth on append.
template <class Field>
PyRef row_texts(const AuditVerdict& verdict, Field field) {
  const std::size_t n = verdict.violation_count();
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return {};
  for (std::size_t i = 0; i < n; ++i) {
    PyRef text = text_to_py(field(verdict.row(i)));
    if (!text) return {};  // the list's empty slots are released as null
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), text.release());  // steals; cannot fail here
  }
  return list;
}

}  // namespace

PyRef audit_result_dict(const AuditVerdict& verdict, std::string_view version, AuditResultKeys keys) {
  const RiskAssessment risk = verdict.risk();
  DictBuilder d;
  set(d, kIsCompliant, to_py_bool(verdict.is_compliant()));
  set(d, kRuleVersion, text_to_py(version));
  set(d, kViolations, row_texts(verdict, [](const AuditRuleEntry& row) { return row.violation; }));
  if (keys == AuditResultKeys::kSynchronous)
    set(d, kMatchedRuleIds, row_texts(verdict, [](const AuditRuleEntry& row) { return row.rule_id; }));
  set(d, kRiskScore, to_py_double(risk.risk_score));
  set(d, kRiskLevel, text_to_py(risk.risk_level));
  set(d, kExecutionMicrosec, to_py_micros(verdict.execution_microsec()));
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
