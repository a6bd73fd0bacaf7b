// JSON string text, as the journal's lines and the product's reports write
// it: the same escaping as Python's json module with ensure_ascii off, so
// that text written here equals what json.dumps would write.
#pragma once

#include <string>
#include <string_view>

namespace zelvar {

// Appends `text` as a JSON string: quotation mark and backslash escaped with
// a backslash, \b \t \n \f \r for those five controls, \u00xx (lower-case
// hex) for every other code point below 0x20, everything else unchanged.
void append_json_string(std::string& out, std::string_view text);

}  // namespace zelvar
