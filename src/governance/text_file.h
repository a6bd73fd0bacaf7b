// Reading a governance file whole, as UTF-8 text.
#pragma once

#include <string>

#include "common/result.h"

namespace zelvar {

// The whole content of the regular file at `path`, which must be valid
// UTF-8. Fails when the file cannot be opened or read (the error carries
// errno), is not a regular file, or is not valid UTF-8 (check_utf8's
// detail). FIFOs and devices are refused without reading, since a read from
// them may block forever or never end.
[[nodiscard]] Result<std::string> read_utf8_file(const char* path);

}  // namespace zelvar
