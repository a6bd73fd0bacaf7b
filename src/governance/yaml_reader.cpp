#include "governance/yaml_reader.h"

#include <yaml.h>

#include <limits>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

namespace zelvar::yaml {
namespace {

constexpr std::uint32_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";

// Owns one libyaml parser; deleted only once initialised.
class Parser {
 public:
  Parser() {
    if (!yaml_parser_initialize(&p_)) throw std::bad_alloc();
  }
  ~Parser() { yaml_parser_delete(&p_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  yaml_parser_t* get() { return &p_; }
  yaml_parser_t* operator->() { return &p_; }

 private:
  yaml_parser_t p_;
};

// Frees one event's strings on every path out of the loop body.
class EventGuard {
 public:
  explicit EventGuard(yaml_event_t* e) : e_(e) {}
  ~EventGuard() { yaml_event_delete(e_); }
  EventGuard(const EventGuard&) = delete;
  EventGuard& operator=(const EventGuard&) = delete;

 private:
  yaml_event_t* e_;
};

std::string_view view(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

std::uint8_t scalar_flags(const yaml_event_t& e) {
  const auto& s = e.data.scalar;
  if (s.style != YAML_PLAIN_SCALAR_STYLE) return 0;
  if (s.tag && view(s.tag) != kNullTag) return 0;
  std::string_view v(reinterpret_cast<const char*>(s.value), s.length);
  if (v.empty()) return kUnquotedNull | kUnquotedEmpty;
  if (v == "~" || v == "null" || v == "Null" || v == "NULL") return kUnquotedNull;
  return 0;
}

Error reject(std::string reason) { return Error::value_error("YAML document rejected: " + std::move(reason)); }

}  // namespace

// Builds the tree from events. Children of open collections wait on one
// shared stack and move to the child array when their collection ends, so
// each collection's children are contiguous.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(const Limits& limits) : limits_(limits) {}

  Result<Document> run(std::string_view text, std::uint32_t* error_line) {
    auto result = parse(text);
    if (!result.ok() && error_line) *error_line = static_cast<std::uint32_t>(line_ + 1);
    return result;
  }

 private:
  Result<Document> parse(std::string_view text) {
    Parser parser;
    yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    int documents = 0;
    for (bool done = false; !done;) {
      yaml_event_t event;
      if (!yaml_parser_parse(parser.get(), &event)) {
        if (parser->error == YAML_MEMORY_ERROR) throw std::bad_alloc();
        line_ = parser->problem_mark.line;
        return reject(parser->problem ? parser->problem : "parse error");
      }
      EventGuard guard(&event);
      line_ = event.start_mark.line;
      switch (event.type) {
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_END_EVENT:
          break;
        case YAML_STREAM_END_EVENT:
          done = true;
          break;
        case YAML_DOCUMENT_START_EVENT:
          // Stop at once: the rest of the stream cannot make it acceptable.
          if (++documents > 1) return reject("more than one document");
          break;
        case YAML_SCALAR_EVENT:
          if (!add_scalar(event)) return std::move(error_);
          break;
        case YAML_SEQUENCE_START_EVENT:
          if (!open(NodeKind::kSequence, view(event.data.sequence_start.anchor))) return std::move(error_);
          break;
        case YAML_MAPPING_START_EVENT:
          if (!open(NodeKind::kMapping, view(event.data.mapping_start.anchor))) return std::move(error_);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          if (!close()) return std::move(error_);
          break;
        case YAML_ALIAS_EVENT:
          if (!alias(view(event.data.alias.anchor))) return std::move(error_);
          break;
        case YAML_NO_EVENT:
          return reject("unexpected end of events");
      }
    }
    if (documents == 0) return reject("no document");
    return std::move(doc_);
  }

  // A node and everything below it, with aliases written out in place.
  struct Size {
    std::uint64_t nodes = 1;
    std::uint64_t bytes = 0;
  };
  struct Frame {
    std::uint32_t node;
    std::size_t pending_start;
    Size expanded;
    std::string anchor;
  };
  struct Anchor {
    std::uint32_t node;
    Size expanded;
    bool open;  // an alias to an open anchor would make the document recursive
  };

  bool fail(std::string reason) {
    error_ = reject(std::move(reason));
    return false;
  }

  bool new_node(NodeKind kind, std::uint32_t& index) {
    if (doc_.nodes_.size() >= kMaxIndex) return fail("too many nodes");
    index = static_cast<std::uint32_t>(doc_.nodes_.size());
    doc_.nodes_.push_back(Node{0, 0, kind, 0});
    doc_.lines_.push_back(static_cast<std::uint32_t>(line_));
    return true;
  }

  // A finished node (or an alias to one) becomes a child of the open
  // collection, or the root.
  void attach(std::uint32_t index, Size expanded) {
    if (frames_.empty()) {
      doc_.root_ = index;
      return;
    }
    pending_.push_back(index);
    frames_.back().expanded.nodes += expanded.nodes;
    frames_.back().expanded.bytes += expanded.bytes;
  }

  bool add_scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    if (doc_.text_.size() + s.length > kMaxIndex) return fail("text too large");
    std::uint32_t index;
    if (!new_node(NodeKind::kScalar, index)) return false;
    Node& n = doc_.nodes_[index];
    n.first = static_cast<std::uint32_t>(doc_.text_.size());
    n.count = static_cast<std::uint32_t>(s.length);
    n.flags = scalar_flags(e);
    doc_.text_.append(reinterpret_cast<const char*>(s.value), s.length);
    const Size size{1, s.length};
    if (s.anchor) anchors_.insert_or_assign(std::string(view(s.anchor)), Anchor{index, size, false});
    attach(index, size);
    return true;
  }

  bool open(NodeKind kind, std::string_view anchor) {
    if (frames_.size() >= limits_.max_depth) return fail("nesting too deep");
    std::uint32_t index;
    if (!new_node(kind, index)) return false;
    if (!anchor.empty()) anchors_.insert_or_assign(std::string(anchor), Anchor{index, Size{}, true});
    frames_.push_back(Frame{index, pending_.size(), Size{}, std::string(anchor)});
    return true;
  }

  bool close() {
    if (frames_.empty()) return fail("unbalanced collection end");
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    const std::size_t count = pending_.size() - f.pending_start;
    if (doc_.children_.size() + count > kMaxIndex) return fail("too many nodes");
    Node& n = doc_.nodes_[f.node];
    n.first = static_cast<std::uint32_t>(doc_.children_.size());
    n.count = static_cast<std::uint32_t>(count);
    doc_.children_.insert(doc_.children_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(f.pending_start),
                          pending_.end());
    pending_.resize(f.pending_start);
    if (!f.anchor.empty()) {
      // A later anchor of the same name may have replaced this one meanwhile
      // (only inside this node); the latest definition wins either way.
      auto it = anchors_.find(f.anchor);
      if (it != anchors_.end() && it->second.node == f.node) it->second = Anchor{f.node, f.expanded, false};
    }
    attach(f.node, f.expanded);
    return true;
  }

  bool alias(std::string_view name) {
    auto it = anchors_.find(std::string(name));
    if (it == anchors_.end()) return fail("alias to an undefined anchor");
    if (it->second.open) return fail("recursive alias");
    const Anchor a = it->second;
    // Both sums stay bounded because they are checked after every alias.
    alias_nodes_ += a.expanded.nodes - 1;
    alias_bytes_ += a.expanded.bytes;
    if (alias_nodes_ > limits_.max_alias_nodes || alias_bytes_ > limits_.max_alias_bytes)
      return fail("aliases expand too far");
    attach(a.node, a.expanded);
    return true;
  }

  const Limits& limits_;
  Document doc_;
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> pending_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::uint64_t alias_nodes_ = 0;
  std::uint64_t alias_bytes_ = 0;
  std::size_t line_ = 0;  // of the event at hand
  Error error_{ErrorKind::kValueError, {}};
};

Result<Document> read_document(std::string_view text, const Limits& limits, std::uint32_t* error_line) {
  return DocumentBuilder(limits).run(text, error_line);
}

}  // namespace zelvar::yaml
