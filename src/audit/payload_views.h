// The forms of an agent payload that the product's gate matches besides the
// payload itself: the text as a model reads it once lookalike characters,
// invisible characters and encodings are taken away. Each form (a "view")
// remembers where each of its bytes came from, so a hit in a view is
// reported at its place in the payload, with the name of the step that
// exposed it.
//
// Plain functions of their input; no state, safe from any thread. Linear in
// the payload: every step is one forward pass, and every view is at most as
// long as its source, so the views of an n-byte payload hold at most a few
// times n bytes (text plus four bytes of origin per byte).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar {

// The step that made a view. Ordered: a rule is reported from the first
// view (in this order) that shows it.
enum class ViewKind : std::uint8_t { kRaw, kFolded, kJson, kHtml, kUrl, kBase64, kHex, kRespelled };

// "none", "folded", "json-escape", "html", "url-encoding", "base64", "hex",
// "respelled" (payload_respelled.h).
std::string_view view_name(ViewKind kind);

struct PayloadView {
  ViewKind kind = ViewKind::kRaw;
  std::string text;
  // origin[i]: the payload byte that text[i] came from (for a decoded
  // segment, the segment's first byte). Same length as text.
  std::vector<std::uint32_t> origin;
};

// Folding, as one pass over UTF-8 text (ill-formed bytes pass through):
// compatibility forms (fullwidth and mathematical letters, ligatures,
// circled letters) to their ASCII letters; Latin letters with diacritics to
// the bare letter; Cyrillic and Greek letters that look Latin to that Latin
// letter; zero-width, bidi and other format characters, soft hyphens and
// combining marks removed; Unicode tag characters (invisible ASCII) to the
// ASCII they carry; ASCII lower-cased; each run of whitespace to one space,
// or one newline when the run holds a line break. `origin_in` (null: the
// identity) maps `text` to the payload. Returns whether anything other than
// ASCII case and whitespace changed; `marks` (when given) receives the
// offsets in `out.text` where it did.
bool fold_text(std::string_view text, const std::uint32_t* origin_in, std::uint32_t origin_base,
               PayloadView& out, std::vector<std::uint32_t>* marks = nullptr);

// What one cheap pass over a payload found that a view needs. Each view is
// built only when its sign is there, so plain ASCII text without escapes,
// markup or long encoded-looking runs (most agent traffic) gets no view at
// all and is matched once, as it is.
struct PayloadSigns {
  bool non_ascii = false;    // folding may change more than case and spacing
  bool backslash = false;    // JSON escapes
  bool markup = false;       // '<' or '&': HTML tags and character references
  bool percent = false;      // %-escapes
  bool encoded_run = false;  // a run of the base64 alphabet long enough to decode
  bool respell = false;      // letters spelt one by one, or digits written for letters
  bool any() const { return non_ascii || backslash || markup || percent || encoded_run || respell; }
};

// One forward pass, a table lookup per byte.
PayloadSigns payload_signs(std::string_view payload);

// The views of `payload` (valid UTF-8, under 4 GiB) other than the payload
// itself: the folded text when folding changed more than case and spacing,
// the whole text with JSON escapes, HTML tags and entities, or %-escapes
// undone when it holds them, and each embedded base64 or hex segment that
// decodes to text, and the text with spelling tricks undone (payload_respelled.h).
// Every view but the folded and respelled ones is folded as well. The
// folded and whole-text views are cut to the windows around the places they
// changed (a change in one place of a long payload costs a short view).
// Folding reads only the parts of the payload around its non-ASCII bytes
// (elsewhere it changes nothing but case and spacing). `signs` must be
// payload_signs(payload).
std::vector<PayloadView> payload_views(std::string_view payload, const PayloadSigns& signs);
std::vector<PayloadView> payload_views(std::string_view payload);

}  // namespace zelvar
