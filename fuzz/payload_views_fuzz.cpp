// Fuzzes the gate's normalisation: any bytes (folded and respelled as they
// are, ill-formed UTF-8 included) and any valid payload's views must be produced without a
// fault, each view no longer than its source, its text well-formed UTF-8 and
// every origin inside the payload; the cheap check of which views a payload
// needs must agree with a plain reading of its bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "audit/payload_respelled.h"
#include "audit/payload_utf8.h"
#include "audit/payload_views.h"

namespace {

void check(const zelvar::PayloadView& view, std::size_t payload_size) {
  if (view.text.size() != view.origin.size()) std::abort();
  if (view.text.size() > payload_size * 3) std::abort();  // lookalikes fold shorter; U+FFFD is 3 bytes
  for (std::uint32_t at : view.origin)
    if (at >= payload_size) std::abort();
  if (!zelvar::validate_payload_utf8(view.text).ok()) std::abort();
}

// payload_signs() against a plain byte-by-byte reading of the same signs:
// its shortcuts (sampled runs, memchr) must find exactly these.
void check_signs(std::string_view bytes) {
  zelvar::PayloadSigns want;
  std::size_t run = 0;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    want.non_ascii |= c >= 0x80;
    want.backslash |= c == '\\';
    want.markup |= c == '<' || c == '&';
    want.percent |= c == '%';
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '/' || c == '-' || c == '_';
    run = alphabet ? run + 1 : 0;
    want.encoded_run |= run >= 16;
  }
  const zelvar::PayloadSigns got = zelvar::payload_signs(bytes);
  if (got.non_ascii != want.non_ascii || got.backslash != want.backslash || got.markup != want.markup ||
      got.percent != want.percent || got.encoded_run != want.encoded_run)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_signs(bytes);
  zelvar::PayloadView folded;
  zelvar::fold_text(bytes, nullptr, 0, folded);
  if (size > 0) check(folded, size);
  zelvar::PayloadView respelled;
  std::vector<std::uint32_t> marks;
  // The sign that lets a payload skip the view never misses a change.
  if (zelvar::respell_text(bytes, respelled, marks) && !zelvar::might_respell(bytes)) std::abort();
  if (respelled.text.size() > size || respelled.text.size() != respelled.origin.size()) std::abort();
  for (std::size_t k = 0; k < marks.size(); ++k)
    if (marks[k] > respelled.text.size() || (k > 0 && marks[k] < marks[k - 1])) std::abort();
  for (std::uint32_t at : respelled.origin)
    if (at >= size) std::abort();
  if (!zelvar::validate_payload_utf8(bytes).ok()) return 0;
  for (const zelvar::PayloadView& view : zelvar::payload_views(bytes)) {
    if (view.text.size() > size) std::abort();  // every view of a valid payload is at most as long
    check(view, size);
  }
  return 0;
}
