// libFuzzer target for the journal's line format.
//
// The first input byte picks a mode:
//   0: the rest is one journal line. Whatever it holds, parsing must not
//      crash; a line that parses must rewrite to a canonical line that parses
//      back to the same entry and rewrites to the same bytes again.
//   1: the rest is four texts separated by 0xFF (never part of UTF-8); valid
//      UTF-8 texts, as Python hands them over, must survive write-then-read
//      unchanged, and the written line must be plain: valid UTF-8, no
//      control character but its final line feed.
//   2: the rest is a whole journal, split into lines by JournalLineReader with
//      a tiny buffer (size from the second byte); the lines must equal a
//      plain split on line feeds with one carriage return removed.
#include <sys/mman.h>
#include <unistd.h>

#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/journal_format.h"
#include "ledger/journal_reader.h"

using zelvar::ledger::DacJournalEntryView;
using zelvar::ledger::JournalLineParser;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool same(const DacJournalEntryView& a, const zelvar::ledger::DacJournalEntry& b) {
  return a.entry_id == b.entry_id && a.timestamp_utc == b.timestamp_utc && a.chain_hash == b.chain_hash &&
         a.signature == b.signature && a.is_synced == b.is_synced;
}

void check_plain_line(std::string_view line) {
  check(!line.empty() && line.back() == '\n');
  check(simdjson::validate_utf8(line.data(), line.size()));
  for (std::size_t i = 0; i + 1 < line.size(); ++i) check(static_cast<unsigned char>(line[i]) >= 0x20);
}

// Writes `entry`, parses the line back, and checks both agree.
std::string write_and_reread(JournalLineParser& parser, const DacJournalEntryView& entry) {
  const auto expected = zelvar::ledger::owned(entry);
  std::string text;
  zelvar::ledger::append_entry_line(text, entry);
  check_plain_line(text);
  auto back = parser.parse_unpadded(std::string_view(text).substr(0, text.size() - 1));
  check(back.has_value() && same(*back, expected));
  return text;
}

void fuzz_line(std::string_view data) {
  JournalLineParser parser;
  auto entry = parser.parse_unpadded(data);
  if (!entry) return;
  const auto first = zelvar::ledger::owned(*entry);
  const std::string canonical = write_and_reread(parser, zelvar::ledger::view_of(first));
  JournalLineParser second;
  auto again = second.parse_unpadded(std::string_view(canonical).substr(0, canonical.size() - 1));
  check(again.has_value());
  std::string rewritten;
  zelvar::ledger::append_entry_line(rewritten, *again);
  check(rewritten == canonical);
}

void fuzz_texts(std::string_view data) {
  std::vector<std::string_view> parts;
  while (parts.size() < 3) {
    const auto cut = data.find('\xff');
    if (cut == std::string_view::npos) break;
    parts.push_back(data.substr(0, cut));
    data.remove_prefix(cut + 1);
  }
  parts.push_back(data);
  while (parts.size() < 4) parts.push_back({});
  for (auto p : parts)
    if (!simdjson::validate_utf8(p.data(), p.size())) return;
  JournalLineParser parser;
  for (bool synced : {false, true})
    (void)write_and_reread(parser, DacJournalEntryView{parts[0], parts[1], parts[2], parts[3], synced});
}

void fuzz_reader(std::string_view data) {
  if (data.empty()) return;
  const std::size_t chunk = 1 + static_cast<unsigned char>(data[0]) % 32;
  data.remove_prefix(1);

  std::vector<std::string_view> expected;
  for (std::string_view rest = data; !rest.empty();) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    expected.push_back(line);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }

  const int fd = memfd_create("journal", MFD_CLOEXEC);
  if (fd < 0) return;
  check(write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()));
  check(lseek(fd, 0, SEEK_SET) == 0);
  zelvar::ledger::JournalLineReader reader(fd, chunk);
  std::size_t i = 0;
  std::string_view line;
  while (reader.next(line)) {
    check(i < expected.size() && line == expected[i]);
    ++i;
  }
  check(reader.error() == 0 && i == expected.size());
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 3) {
    case 0: fuzz_line(data); break;
    case 1: fuzz_texts(data); break;
    default: fuzz_reader(data); break;
  }
  return 0;
}
