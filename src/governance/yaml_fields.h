// The reading rules shared by rule files and the mitigation file: how a node
// becomes a text, an optional text, a mapping or a sequence, and how a
// record's listed keys are picked out of a mapping.
//
// Every function returns false (or nullopt) when the document must be
// rejected; none of them throws on bad input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "governance/yaml_reader.h"

namespace zelvar::yaml {

inline bool is_unquoted_null(const Node& n) { return n.kind == NodeKind::kScalar && (n.flags & kUnquotedNull); }

// Any scalar, taken as its text whatever it would otherwise resolve to.
inline bool read_text(const Document& doc, const Node& n, std::string& out) {
  if (n.kind != NodeKind::kScalar) return false;
  out.assign(doc.text(n));
  return true;
}

// As read_text, except that an unquoted null leaves the field absent.
inline bool read_optional_text(const Document& doc, const Node& n, std::optional<std::string>& out) {
  if (is_unquoted_null(n)) {
    out.reset();
    return true;
  }
  if (n.kind != NodeKind::kScalar) return false;
  out.emplace(doc.text(n));
  return true;
}

// The key, value, key, value... children of a mapping; an unquoted empty
// value counts as an empty mapping. Anything else is nullopt.
inline std::optional<std::span<const std::uint32_t>> mapping_entries(const Document& doc, const Node& n) {
  if (n.kind == NodeKind::kMapping) return doc.children(n);
  if (n.kind == NodeKind::kScalar && (n.flags & kUnquotedEmpty)) return std::span<const std::uint32_t>();
  return std::nullopt;
}

// The items of a sequence; an unquoted empty value counts as an empty one.
inline std::optional<std::span<const std::uint32_t>> sequence_items(const Document& doc, const Node& n) {
  if (n.kind == NodeKind::kSequence) return doc.children(n);
  if (n.kind == NodeKind::kScalar && (n.flags & kUnquotedEmpty)) return std::span<const std::uint32_t>();
  return std::nullopt;
}

// Walks a record mapping: for each key equal (as text) to one of `names`,
// calls on_field(index_in_names, value_node), which returns false to reject.
// Rejects a non-scalar key and a listed key seen twice; unlisted keys are
// skipped without looking at their values. On success `seen` has bit i set
// for every names[i] present. On rejection `bad_key` (when given) points at
// the key node at fault (left alone for a key that is not a scalar).
template <std::size_t N, class OnField>
bool read_record(const Document& doc, std::span<const std::uint32_t> entries,
                 const std::array<std::string_view, N>& names, std::uint32_t& seen, OnField&& on_field,
                 const Node** bad_key = nullptr) {
  static_assert(N <= 32);
  seen = 0;
  for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
    const Node& key = doc.node(entries[i]);
    if (key.kind != NodeKind::kScalar) return false;
    const std::string_view k = doc.text(key);
    for (std::size_t f = 0; f < N; ++f) {
      if (k != names[f]) continue;
      const std::uint32_t bit = std::uint32_t{1} << f;
      if (bad_key) *bad_key = &key;
      if (seen & bit) return false;
      seen |= bit;
      if (!on_field(f, doc.node(entries[i + 1]))) return false;
      break;
    }
  }
  return true;
}

}  // namespace zelvar::yaml
