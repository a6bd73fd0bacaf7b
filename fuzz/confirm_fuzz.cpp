// A rule's confirm block comes from a user's rule file and runs on every
// line of every file the rule hits: any spec must compile or give a reason,
// and any line must confirm or not, never crash.
// Layout: one byte of options, then pattern, line and not_pattern separated
// by NUL bytes (missing parts are empty).
#include <cstdint>
#include <string>
#include <string_view>

#include "rules/confirm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto next_part = [&rest] {
    std::size_t end = rest.find('\0');
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return std::string(part);
  };

  zelvar::rules::ConfirmSpec spec;
  spec.pattern = next_part();
  const std::string line = next_part();
  spec.not_pattern = next_part();
  static constexpr const char* kGroups[] = {"", "0", "1", "2", "value", "-1"};
  spec.group = kGroups[options % std::size(kGroups)];
  spec.min_entropy = (options >> 3) % 5;  // 0..4 bits per byte
  spec.min_length = (options >> 5) & 3 ? 8 : 0;
  spec.placeholders = (options & 0x80) != 0;

  auto confirmer = zelvar::rules::Confirmer::compile(spec);
  if (!confirmer.ok()) return 0;
  std::string value;
  if (confirmer.value().confirm(line, &value)) {
    // The value is a piece of the line.
    if (line.find(value) == std::string::npos) __builtin_trap();
  }
  return 0;
}
