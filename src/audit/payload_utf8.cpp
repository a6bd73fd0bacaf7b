#include "audit/payload_utf8.h"

#include <algorithm>

#include "common/utf8.h"

namespace zelvar {

Result<Ok> validate_payload_utf8(std::string_view bytes) {
  auto checked = check_utf8(bytes);
  if (checked.ok()) return Ok{};
  return Error::value_error(std::string(kInvalidUtf8Prefix) + checked.error().message);
}

Result<Ok> copy_valid_payload(std::string_view bytes, std::string& out) {
  // Pieces well inside the first-level data cache.
  constexpr std::size_t kPiece = 16 * 1024;
  out.clear();
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = std::min(bytes.size(), start + kPiece);
    // End the piece on a character boundary: back up over at most three
    // continuation bytes. A longer run is ill-formed and fails either way.
    for (int k = 0; k < 3 && end < bytes.size() && end > start + 1 && is_utf8_continuation(p[end]); ++k)
      --end;
    out.append(bytes.data() + start, end - start);
    if (!is_valid_utf8(std::string_view(out.data() + start, end - start))) {
      out.clear();
      auto detail = validate_payload_utf8(bytes);  // the slow path, for the detail
      if (!detail.ok()) return detail;
      return Error::value_error(std::string(kInvalidUtf8Prefix) + "invalid utf-8");  // never split a sequence
    }
    start = end;
  }
  return Ok{};
}

}  // namespace zelvar
