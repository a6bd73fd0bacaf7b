// The blocking step of an asynchronous audit and what it hands back. Plain
// C++: runs on a pool thread without the interpreter lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audit/pattern_set.h"
#include "common/microsec.h"
#include "lib/engine_state.h"

namespace zelvar {

inline constexpr std::string_view kEngineExecutionPanic = "ENGINE_EXECUTION_PANIC";

struct AuditOutcome {
  Micros execution_microsec = 0;
  std::vector<std::string> violations;  // owned copies of AUDIT_RULE_TABLE messages
  bool is_compliant = true;
};

// What the future receives when the blocking step delivers nothing: one
// "ENGINE_EXECUTION_PANIC" violation, not compliant, no time.
AuditOutcome fallback_outcome();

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

// Matches `payload` (valid UTF-8) and copies the messages of the matched
// audited patterns. Consumes the payload and the pattern-set handle, which
// are released before it returns. Throws if the pattern engine fails (or the
// test hook says so); the caller substitutes fallback_outcome().
AuditOutcome run_blocking_step(std::string payload,
                               std::shared_ptr<const DetectionPatternSet> patterns,
                               TestFault fault);

}  // namespace zelvar
