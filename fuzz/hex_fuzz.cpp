// libFuzzer target for the hexadecimal codec that reads keys and signatures.
//
// Checks, for any input: decoding never reads or writes out of bounds; it
// succeeds exactly when the input is an even number of 0-9/a-f/A-F
// characters; and a successful decode encodes back to the input in lower case.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "signing/hex.h"

namespace {

bool plain_hex(std::string_view text) {
  if (text.size() % 2 != 0) return false;
  for (unsigned char c : text) {
    if (!std::isxdigit(c)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Exactly sized output, heap-allocated so that ASan sees any overrun.
  std::vector<std::uint8_t> out(size / 2);
  bool ok = zelvar::signing::hex_decode(text, out);
  if (ok != plain_hex(text)) std::abort();

  // A buffer of the wrong size must be refused whatever the text.
  std::vector<std::uint8_t> wrong(size / 2 + 1);
  if (zelvar::signing::hex_decode(text, wrong)) std::abort();

  if (ok) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (zelvar::signing::hex_encode(out) != lower) std::abort();
  }
  return 0;
}
