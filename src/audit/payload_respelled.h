// The payload as its words are spelt once two spelling tricks are undone:
// letters written one by one with a separator between them ("i g n o r e",
// "i.g.n.o.r.e") joined into their word, and digits written for letters
// inside a word ("1gn0r3", "pr3v10us") read as those letters. Folding
// (payload_views.h) sees through other characters; these tricks use plain
// ASCII, so they need a view of their own.
//
// A plain function of its input; no state, safe from any thread. One
// forward pass per step; the view is never longer than its source.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "audit/payload_views.h"

namespace zelvar {

// Writes the respelled `text` (its bytes are payload offsets 0..n-1) into
// `out`, as a view of kind kRespelled, and the offsets in `out.text` where
// it differs from `text` into `marks`. Returns whether anything changed.
// Bytes other than ASCII letters, digits and separators pass through.
bool respell_text(std::string_view text, PayloadView& out, std::vector<std::uint32_t>& marks);

// Whether respell_text could change anything in `text`: two letters written
// alone across a short gap, or a word that mixes letters with digits that
// stand for letters. Never false where respell_text changes something; one
// pass, no allocation, so a payload without either trick skips the view.
bool might_respell(std::string_view text);

}  // namespace zelvar
