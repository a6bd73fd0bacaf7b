// The blocking step of an asynchronous audit and what it hands back. Plain
// C++: runs on a pool thread without the interpreter lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "audit/audit.h"
#include "patterns/pattern_set.h"
#include "engine/engine_state.h"

namespace zelvar {

inline constexpr std::string_view kEngineExecutionPanic = "ENGINE_EXECUTION_PANIC";

// What the future receives when the blocking step delivers nothing: one
// "ENGINE_EXECUTION_PANIC" violation, not compliant, no time.
[[nodiscard]] AuditVerdict fallback_outcome();

// Fault-injection points of the test build; absent from release builds.
enum class TestFault { kNone, kBlockingStep, kTask };

// Everything one call hands to its task, owned by the task: the payload
// copy (it outlives the caller's bytes), a handle that keeps the pattern set
// alive after the engine is gone, and the version text.
struct AuditCapture {
  std::string payload;
  std::shared_ptr<const AsyncAuditCore> core;
  std::string version;
  TestFault fault = TestFault::kNone;  // set only by the test build's hook
};

// The synchronous audit's audit_text() over `payload` (valid UTF-8).
// Consumes the payload and the pattern-set handle, which are released before
// it returns. Throws if the pattern engine fails (or the test hook says so);
// the caller substitutes fallback_outcome().
[[nodiscard]] AuditVerdict run_blocking_step(std::string payload,
                                             std::shared_ptr<const DetectionPatternSet> patterns,
                                             TestFault fault);

}  // namespace zelvar
