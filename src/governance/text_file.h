// Reading a governance file whole, as UTF-8 text.
#pragma once

#include <optional>
#include <string>

namespace zelvar {

// The whole content of the regular file at `path` if it is valid UTF-8;
// nullopt when it cannot be opened or read, is not valid UTF-8, or is not a
// regular file. FIFOs and devices are refused without reading, since a read
// from them may block forever or never end.
std::optional<std::string> read_utf8_file(const char* path);

}  // namespace zelvar
