#include "scan/scan_selection.h"

#include <algorithm>

namespace zelvar {
namespace {

// KELVIN SIGN U+212A is the only character outside ASCII whose full
// lower-case form is entirely ASCII (it lower-cases to "k"); every other
// non-ASCII character stays non-ASCII and so can never help an extension
// equal one of the all-ASCII table entries.
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";

// The longest entry of SCANNED_EXTENSIONS: anything longer cannot match.
constexpr std::size_t kLongestExtension =
    std::max_element(SCANNED_EXTENSIONS.begin(), SCANNED_EXTENSIONS.end(),
                     [](std::string_view a, std::string_view b) { return a.size() < b.size(); })
        ->size();
static_assert(kLongestExtension == 6);

}  // namespace

bool has_excluded_fragment(std::string_view text) {
  return std::any_of(EXCLUDED_PATH_FRAGMENTS.begin(), EXCLUDED_PATH_FRAGMENTS.end(),
                     [text](std::string_view f) { return text.find(f) != std::string_view::npos; });
}

Extension path_extension(std::string_view path_text) {
  auto slash = path_text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path_text : path_text.substr(slash + 1);
  if (name.empty() || name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return {true, name.substr(dot + 1)};
}

bool is_scanned_extension(std::string_view extension) {
  char lowered[kLongestExtension];
  std::size_t n = 0;
  for (std::size_t i = 0; i < extension.size();) {
    if (n == kLongestExtension) return false;
    auto b = static_cast<unsigned char>(extension[i]);
    if (b < 0x80) {
      lowered[n++] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
      ++i;
    } else if (extension.substr(i, kKelvinSign.size()) == kKelvinSign) {
      lowered[n++] = 'k';
      i += kKelvinSign.size();
    } else {
      return false;
    }
  }
  std::string_view low(lowered, n);
  return std::find(SCANNED_EXTENSIONS.begin(), SCANNED_EXTENSIONS.end(), low) !=
         SCANNED_EXTENSIONS.end();
}

bool is_scan_target(std::string_view path_text) {
  if (has_excluded_fragment(path_text)) return false;
  Extension ext = path_extension(path_text);
  return ext.has && is_scanned_extension(ext.text);
}

}  // namespace zelvar
