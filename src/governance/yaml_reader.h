// The YAML reading layer shared by rule files and the mitigation file.
//
// libyaml's event parser turns the text into a compact node tree; the record
// readers (rule_file.cpp, mitigation.cpp) then walk only the keys they know.
// Aliases are not copied: an alias is a second reference to the anchored
// node, so the tree is a DAG whose size is that of the text, never that of
// the expanded document.
//
// Hostile input is bounded (see Limits): nesting depth is checked on every
// collection start and the tree is built with an explicit stack, so no input
// can overflow the C++ stack; the nodes that aliases would add when written
// out are counted from the anchored nodes' sizes, so an alias bomb is
// rejected after a handful of events without being expanded.
//
// A Document is immutable once read and may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zelvar::yaml {

enum class NodeKind : std::uint8_t { kScalar, kSequence, kMapping };

struct Node {
  // Scalar: offset and byte length in the text arena. Collection: offset and
  // count in the child array; a mapping's children alternate key, value.
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  NodeKind kind = NodeKind::kScalar;
  std::uint8_t flags = 0;
};

// Scalar flags. "Unquoted" means plain style with no tag other than !!null:
// an explicit tag such as !!str makes the scalar text.
inline constexpr std::uint8_t kUnquotedNull = 1;   // empty, "~", null, Null, NULL
inline constexpr std::uint8_t kUnquotedEmpty = 2;  // nothing written at all

// Bounds for hostile input. Real governance files stay far below both: their
// records nest four levels deep (root, rules, rule, primitives), and aliases,
// where used at all, share a block of a few dozen nodes a few hundred times.
struct Limits {
  // Open collections at once. Deeper documents are rejected.
  std::size_t max_depth = 256;
  // Nodes that aliases add beyond themselves when written out in place.
  // A billion-laughs document passes this after a few dozen events.
  std::uint64_t max_alias_nodes = 1'000'000;
  // Scalar bytes that aliases add: a short alias to a long text must not
  // make the records that copy it grow without bound.
  std::uint64_t max_alias_bytes = 64ull << 20;
};

class Document {
 public:
  const Node& root() const { return nodes_[root_]; }
  const Node& node(std::uint32_t index) const { return nodes_[index]; }
  std::string_view text(const Node& scalar) const {
    return std::string_view(text_).substr(scalar.first, scalar.count);
  }
  std::span<const std::uint32_t> children(const Node& collection) const {
    return std::span<const std::uint32_t>(children_).subspan(collection.first, collection.count);
  }
  // The 1-based line where a node of this document starts, for diagnostics.
  std::uint32_t line_of(const Node& n) const {
    return lines_[static_cast<std::size_t>(&n - nodes_.data())] + 1;
  }

 private:
  friend class DocumentBuilder;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> lines_;  // 0-based start line of each node
  std::vector<std::uint32_t> children_;
  std::string text_;
  std::uint32_t root_ = 0;
};

// Reads a UTF-8 text that must hold exactly one well-formed YAML document.
// An empty stream, a stream of comments only, two or more documents, a
// parse error, an alias to an undefined or still-open anchor, or a document
// over the limits gives an error value (kValueError) with a short reason.
// On an error, `error_line` (when given) receives the 1-based line where
// reading stopped.
Result<Document> read_document(std::string_view text, const Limits& limits = {},
                               std::uint32_t* error_line = nullptr);

}  // namespace zelvar::yaml
