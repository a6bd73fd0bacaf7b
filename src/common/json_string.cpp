#include "common/json_string.h"

#include <array>

namespace zelvar {
namespace {

// 0: copied unchanged; otherwise the character after the backslash, with
// 'u' meaning the \u00xx form.
constexpr std::array<char, 256> kEscapeTable = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

inline bool needs_escape(char c) { return kEscapeTable[static_cast<unsigned char>(c)] != 0; }

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    if (!needs_escape(*p)) continue;  // most texts have nothing to escape: copy whole runs
    out.append(run, p);
    const char esc = kEscapeTable[static_cast<unsigned char>(*p)];
    out.push_back('\\');
    if (esc == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(*p);
      const char u[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 5);
    } else {
      out.push_back(esc);
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

}  // namespace zelvar
