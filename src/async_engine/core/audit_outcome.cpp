#include "async_engine/core/audit_outcome.h"

#include "async_engine/core/payload_buffers.h"
#include "common/internal_fault.h"

namespace zelvar {
namespace {

constexpr AuditRuleEntry kEnginePanicRow{kEngineExecutionPanic, ""};

}  // namespace

AuditVerdict fallback_outcome() { return AuditVerdict::of_row(kEnginePanicRow); }

AuditVerdict run_blocking_step(std::string payload,
                               std::shared_ptr<const DetectionPatternSet> patterns,
                               TestFault fault) {
#ifdef ZELVAR_TEST_HOOKS
  if (fault == TestFault::kBlockingStep) throw InternalFault("injected blocking-step fault");
#else
  (void)fault;
#endif
  const AuditVerdict verdict = audit_text(*patterns, payload);
  // Nothing of the input outlives the step; the buffer serves a later call.
  return_payload_buffer(std::move(payload));
  patterns.reset();
  return verdict;
}

}  // namespace zelvar
