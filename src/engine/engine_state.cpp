#include "engine/engine_state.h"

#include <system_error>

namespace zelvar {

Result<EngineState> build_engine_state() {
  auto compiled = DetectionPatternSet::builtin();
  if (!compiled.ok())
    return Error::value_error("Invalid RegexSet compilation: " + compiled.error().message);

  EngineState state;
  state.pattern_set = compiled.value();
  state.async_core = std::make_shared<const AsyncAuditCore>(AsyncAuditCore{state.pattern_set});

  std::error_code ignored;  // no permission, or a file in the way: the journal reports it later
  std::filesystem::create_directories(std::filesystem::path(kWorkspaceDir), ignored);

  state.journal_path = std::filesystem::path(kWorkspaceDir) / std::filesystem::path(kJournalFile);
  state.mitigations = load_mitigations(std::filesystem::path(kMitigationFilePath));
  state.version = ZELVAR_VERSION;  // from pyproject.toml, through the build
  state.statutory_table = build_statutory_table();
  return state;
}

}  // namespace zelvar
