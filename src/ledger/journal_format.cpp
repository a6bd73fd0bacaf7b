#include "ledger/journal_format.h"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <new>
#include <vector>

#include "common/internal_fault.h"
#include "common/json_string.h"

namespace zelvar::ledger {

static_assert(kLinePadding == simdjson::SIMDJSON_PADDING, "line padding must match the JSON parser's");

namespace {


constexpr std::array<std::string_view, 5> kFieldKeys = {"entry_id", "timestamp_utc", "chain_hash",
                                                        "signature", "is_synced"};
constexpr std::size_t kIsSynced = 4;

// Index of a field key, or kFieldKeys.size() for any other key.
inline std::size_t field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldKeys.size(); ++i)
    if (key == kFieldKeys[i]) return i;
  return kFieldKeys.size();
}

}  // namespace


void append_entry_line(std::string& out, const DacJournalEntryView& entry) {
  out += "{\"entry_id\":";
  append_json_string(out, entry.entry_id);
  out += ",\"timestamp_utc\":";
  append_json_string(out, entry.timestamp_utc);
  out += ",\"chain_hash\":";
  append_json_string(out, entry.chain_hash);
  out += ",\"signature\":";
  append_json_string(out, entry.signature);
  out += entry.is_synced ? ",\"is_synced\":true}\n" : ",\"is_synced\":false}\n";
}

struct JournalLineParser::Impl {
  simdjson::dom::parser parser;
  std::vector<char> padded;  // for parse_unpadded
};

JournalLineParser::JournalLineParser() : impl_(std::make_unique<Impl>()) {}
JournalLineParser::~JournalLineParser() = default;

namespace {

// Resource failures of the JSON parser must not look like a bad line.
[[noreturn]] void throw_resource_failure(simdjson::error_code code) {
  if (code == simdjson::MEMALLOC) throw std::bad_alloc();
  throw InternalFault(std::string("journal line parser: ") + simdjson::error_message(code));
}

inline bool is_resource_failure(simdjson::error_code code) {
  return code == simdjson::MEMALLOC || code == simdjson::CAPACITY;
}

// Stores one field value into `out`; false if it has the wrong type.
inline bool take_field(std::size_t index, simdjson::dom::element value, DacJournalEntryView& out) {
  if (index == kIsSynced) return !value.get_bool().get(out.is_synced);
  std::string_view text;
  if (value.get_string().get(text)) return false;
  switch (index) {
    case 0: out.entry_id = text; break;
    case 1: out.timestamp_utc = text; break;
    case 2: out.chain_hash = text; break;
    default: out.signature = text; break;
  }
  return true;
}

}  // namespace

std::optional<DacJournalEntryView> JournalLineParser::parse(std::string_view line) {
  // The DOM parser validates UTF-8, rejects unescaped control characters,
  // lone surrogates and trailing characters after the value, and accepts
  // JSON whitespace around it: exactly the line rules. It keeps every member
  // of an object, repeated keys included, so repetition is checked here.
  simdjson::dom::element doc;
  if (auto code = impl_->parser.parse(line.data(), line.size(), false).get(doc)) {
    if (is_resource_failure(code)) throw_resource_failure(code);
    return std::nullopt;
  }
  DacJournalEntryView entry;
  if (simdjson::dom::object object; !doc.get_object().get(object)) {
    unsigned seen = 0;
    for (simdjson::dom::key_value_pair member : object) {
      const std::size_t i = field_index(member.key);
      if (i == kFieldKeys.size()) continue;  // other keys are ignored, whatever their values
      if (seen & (1u << i)) return std::nullopt;
      seen |= 1u << i;
      if (!take_field(i, member.value, entry)) return std::nullopt;
    }
    if (seen != (1u << kFieldKeys.size()) - 1) return std::nullopt;
    return entry;
  }
  if (simdjson::dom::array array; !doc.get_array().get(array)) {
    std::size_t i = 0;
    for (simdjson::dom::element value : array) {
      if (i == kFieldKeys.size()) return std::nullopt;  // longer than five
      if (!take_field(i, value, entry)) return std::nullopt;
      ++i;
    }
    if (i != kFieldKeys.size()) return std::nullopt;
    return entry;
  }
  return std::nullopt;
}

std::optional<DacJournalEntryView> JournalLineParser::parse_unpadded(std::string_view line) {
  auto& buf = impl_->padded;
  buf.assign(line.size() + kLinePadding, '\0');
  std::copy(line.begin(), line.end(), buf.begin());
  return parse(std::string_view(buf.data(), line.size()));
}

}  // namespace zelvar::ledger
