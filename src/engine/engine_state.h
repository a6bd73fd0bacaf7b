// The state of one ZelvarEngine: built once by the constructor, read-only
// afterwards, so every method reads it without a lock. Plain C++: the
// Python object that carries it lives in engine_object.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "patterns/pattern_set.h"
#include "common/result.h"
#include "governance/mitigation.h"
#include "governance/statutory_table.h"

namespace zelvar {

inline constexpr std::string_view kWorkspaceDir = ".zelvar";
inline constexpr std::string_view kJournalFile = "ledger.journal";

// A second handle to the pattern set through which asynchronous audits keep
// it alive on their own, independently of the engine.
struct AsyncAuditCore {
  std::shared_ptr<const DetectionPatternSet> pattern_set;
};

struct EngineState {
  std::shared_ptr<const DetectionPatternSet> pattern_set;
  std::shared_ptr<const AsyncAuditCore> async_core;
  std::filesystem::path journal_path;  // relative; resolved at each journal call
  MitigationMap mitigations;
  std::string version;
  StatutoryTable statutory_table;
};

// Fails only if the pattern set does not compile, before touching the disk;
// a workspace folder that cannot be created is reported by the journal later.
[[nodiscard]] Result<EngineState> build_engine_state();

}  // namespace zelvar
