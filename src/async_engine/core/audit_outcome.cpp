#include "async_engine/core/audit_outcome.h"

#include "async_engine/core/payload_buffers.h"
#include "audit/audit_rules.h"
#include "common/internal_fault.h"

namespace zelvar {

AuditOutcome fallback_outcome() {
  AuditOutcome o;
  o.violations.emplace_back(kEngineExecutionPanic);
  o.is_compliant = false;
  return o;
}

AuditOutcome run_blocking_step(std::string payload,
                               std::shared_ptr<const DetectionPatternSet> patterns,
                               TestFault fault) {
#ifdef ZELVAR_TEST_HOOKS
  if (fault == TestFault::kBlockingStep) throw InternalFault("injected blocking-step fault");
#else
  (void)fault;
#endif
  AuditOutcome out;
  {
    Stopwatch clock;
    const PatternMatch matched = patterns->match(payload, kAuditedPatterns);
    for (std::size_t i = 0; i < kAuditedPatternCount; ++i)
      if (matched.contains(i)) out.violations.emplace_back(AUDIT_RULE_TABLE[i].violation);
    out.execution_microsec = clock.elapsed_micros();
  }
  // Nothing of the input outlives the step; the buffer serves a later call.
  return_payload_buffer(std::move(payload));
  patterns.reset();
  out.is_compliant = out.violations.empty();
  return out;
}

}  // namespace zelvar
