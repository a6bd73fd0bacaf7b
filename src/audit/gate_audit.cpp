#include "audit/gate_audit.h"

#include <utility>

namespace zelvar {
namespace {

// How far back a hit's line is looked for: keeps a payload that is one
// long line linear.
constexpr std::size_t kLineLookBack = 4096;

struct Ends {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> hits;  // (rule, end), one per rule and pass
};

bool collect(unsigned int id, std::uint64_t end, void* context) {
  static_cast<Ends*>(context)->hits.emplace_back(id, end);
  return false;
}

std::size_t line_start(std::string_view text, std::size_t end) {
  std::size_t floor = end > kLineLookBack ? end - kLineLookBack : 0;
  std::size_t i = end > 0 ? end - 1 : 0;  // the match's last byte
  while (i > floor && text[i - 1] != '\n') --i;
  return i;
}

// Moves `at` forward to the start of a character.
std::size_t char_start(std::string_view text, std::size_t at) {
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

bool ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace

std::vector<GateHit> gate_audit(const PatternDatabase& db, const scanner::LineConfirmation* confirmation,
                                std::string_view payload) {
  std::vector<GateHit> out;
  std::vector<bool> reported(db.size(), false);
  Ends ends;
  auto match_view = [&](std::string_view text, const std::vector<std::uint32_t>* origin, ViewKind kind,
                        TextKind text_kind) {
    ends.hits.clear();
    db.scan(text, collect, &ends, text_kind);
    for (auto [id, end64] : ends.hits) {
      if (id >= reported.size() || reported[id]) continue;
      std::size_t end = static_cast<std::size_t>(end64);
      std::size_t from = line_start(text, end);
      // The database reports a rule's first match only: the confirmation
      // gets the rest of the text, so that a placeholder does not hide a
      // real value after it (confirmers try every match they find).
      if (confirmation != nullptr && !confirmation->confirm(id, text.substr(from))) continue;
      reported[id] = true;
      std::size_t shown = char_start(text, std::max(from, end > kSpanBytes ? end - kSpanBytes : 0));
      GateHit hit;
      hit.rule = id;
      hit.view = kind;
      hit.span.assign(text.substr(shown, end - std::min(end, shown)));
      if (origin == nullptr) {
        hit.begin = static_cast<std::uint32_t>(shown);
        hit.end = static_cast<std::uint32_t>(end);
      } else if (!origin->empty()) {
        hit.begin = (*origin)[std::min(shown, origin->size() - 1)];
        hit.end = (*origin)[std::min(end > 0 ? end - 1 : 0, origin->size() - 1)] + 1;
      }
      out.push_back(std::move(hit));
    }
  };
  const PayloadSigns signs = payload_signs(payload);
  match_view(payload, nullptr, ViewKind::kRaw, signs.non_ascii ? TextKind::kUtf8 : TextKind::kAscii);
  if (!signs.any()) return out;  // nothing a view could expose
  // Folding leaves most views ASCII: their ASCII form is faster to match.
  for (const PayloadView& view : payload_views(payload, signs))
    match_view(view.text, &view.origin, view.kind, ascii(view.text) ? TextKind::kAscii : TextKind::kUtf8);
  return out;
}

}  // namespace zelvar
