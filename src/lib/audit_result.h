// The result dictionary of both payload audits, built from one verdict.
#pragma once

#include <string_view>

#include "audit/audit.h"
#include "py/py_ref.h"

namespace zelvar::py {

// Which keys the dictionary has: the asynchronous audit's result has no
// "matched_rule_ids".
enum class AuditResultKeys { kSynchronous, kAsynchronous };

// {"is_compliant", "rule_version", "violations", ["matched_rule_ids",]
//  "risk_score", "risk_level", "execution_microsec"}, in that order. Null
// with the Python error set on failure. Interpreter lock held.
PyRef audit_result_dict(const AuditVerdict& verdict, std::string_view version, AuditResultKeys keys);

}  // namespace zelvar::py
