// Fuzzes the payload checks: the one-sweep copy-and-validate (which cuts the
// input into pieces at character boundaries) must agree with the plain
// validation, verdict and message, and keep the bytes intact. Valid inputs
// are then audited.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "audit/audit.h"
#include "audit/payload_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto plain = zelvar::validate_payload_utf8(bytes);
  std::string copy;
  auto swept = zelvar::copy_valid_payload(bytes, copy);
  if (plain.ok() != swept.ok()) std::abort();
  if (!plain.ok() && plain.error().message != swept.error().message) std::abort();
  if (plain.ok() && copy != bytes) std::abort();
  if (plain.ok()) {
    static auto set = zelvar::DetectionPatternSet::builtin();
    if (!set.ok()) std::abort();
    auto verdict = zelvar::audit_text(*set.value(), bytes);
    if (verdict.violation_count() > zelvar::kAuditedPatternCount) std::abort();
  }
  return 0;
}
