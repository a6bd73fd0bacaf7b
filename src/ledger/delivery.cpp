#include "ledger/delivery.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "ledger/journal_file.h"
#include "ledger/journal_format.h"
#include "ledger/journal_read.h"
#include "ledger/journal_rewrite.h"

namespace zelvar::ledger {

namespace {

constexpr std::string_view kSnapshotPrefix = "Failed to read ledger journal: ";
constexpr std::string_view kMarkPrefix = "Failed to mark delivered blocks: ";

Error io_error(std::string_view prefix, int err) {
  std::string msg(prefix);
  msg += os_error_text(err);
  return Error::io_error(std::move(msg));
}

void hash_field(signing::Sha256& hash, std::string_view text) {
  std::uint8_t size[8];
  std::uint64_t n = text.size();
  for (int i = 7; i >= 0; --i, n >>= 8) size[i] = static_cast<std::uint8_t>(n & 0xff);
  hash.update(std::span<const std::uint8_t>(size, sizeof size));
  hash.update(text);
}

}  // namespace

BlockKey block_key(const DacJournalEntryView& entry) {
  signing::Sha256 hash;
  return block_key(entry, hash);
}

BlockKey block_key(const DacJournalEntryView& entry, signing::Sha256& hash) {
  hash.init();
  hash_field(hash, entry.entry_id);
  hash_field(hash, entry.timestamp_utc);
  hash_field(hash, entry.chain_hash);
  hash_field(hash, entry.signature);
  BlockKey key;
  hash.final(key.data());
  return key;
}

std::size_t BlockKeyHash::operator()(const BlockKey& key) const noexcept {
  std::size_t h;
  std::memcpy(&h, key.data(), sizeof h);
  return h;
}

Result<std::vector<DacJournalEntry>> snapshot_pending(const std::filesystem::path& journal_path,
                                                      std::size_t limit) {
  int err = 0;
  JournalLock lock = JournalLock::acquire(journal_path, err);
  if (!lock && err == ENOENT) return std::vector<DacJournalEntry>{};  // no folder, so no journal
  if (!lock) return io_error(kSnapshotPrefix, err);
  UniqueFd fd = open_for_reading(journal_path, err);
  if (!fd) {
    if (err == ENOENT) return std::vector<DacJournalEntry>{};
    return io_error(kSnapshotPrefix, err);
  }
  std::vector<DacJournalEntry> entries;
  const int read_rc = for_each_pending(fd.get(), [&](const DacJournalEntryView& entry) {
    entries.push_back(owned(entry));
    return limit == 0 || entries.size() < limit;
  });
  if (read_rc != 0) return io_error(kSnapshotPrefix, read_rc);
  return entries;
}

Result<MarkOutcome> mark_delivered(const std::filesystem::path& journal_path, DeliveredKeys delivered) {
  int err = 0;
  JournalLock lock = JournalLock::acquire(journal_path, err);
  if (!lock && err == ENOENT) return MarkOutcome{};  // the folder is gone, and the journal with it
  if (!lock) return io_error(kMarkPrefix, err);

  auto begun = JournalRewrite::begin(journal_path, kMarkPrefix);
  if (!begun.ok()) return begun.error();
  JournalRewrite& rewrite = begun.value();
  if (rewrite.input() < 0) return MarkOutcome{};  // no journal: nothing to mark, nothing to create

  MarkOutcome outcome;
  signing::Sha256 hash;
  std::size_t unmatched = delivered.size();  // keys with a count left; no hashing once it is 0
  const int read_rc =
      for_each_line(rewrite.input(), [&](std::string_view raw, const std::optional<DacJournalEntryView>& parsed) {
        if (rewrite.failed()) return false;
        std::string& out = rewrite.buffer();
        if (!parsed) {
          out.append(raw);  // not ours to judge: kept for whoever can read it
          out.push_back('\n');
        } else if (!parsed->is_synced) {
          DacJournalEntryView entry = *parsed;
          if (unmatched > 0) {
            auto hit = delivered.find(block_key(entry, hash));
            if (hit != delivered.end() && hit->second > 0) {
              entry.is_synced = true;
              ++outcome.marked;
              if (--hit->second == 0) --unmatched;
            }
          }
          if (!entry.is_synced) ++outcome.pending;
          append_entry_line(out, entry);
        }  // an entry synced earlier is dropped, as the flush drops it
        rewrite.after_append();
        return true;
      });
  if (rewrite.failed()) return rewrite.write_failure();
  if (read_rc != 0) return rewrite.os_failure(read_rc);
  if (outcome.marked == 0) return outcome;  // nothing changes: the journal stays as it is
  if (auto committed = rewrite.commit(); !committed.ok()) return committed.error();
  return outcome;
}

}  // namespace zelvar::ledger
