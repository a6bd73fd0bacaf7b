// Turning platform paths (arbitrary bytes on POSIX) into text.
#pragma once

#include <string>
#include <string_view>

namespace zelvar {

// Lossy UTF-8 conversion: every maximal ill-formed subpart becomes one
// U+FFFD, the Unicode recommended practice (and what Rust's from_utf8_lossy
// and Python's errors="replace" do). Valid input is returned unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zelvar
