#include "rules/database_cache.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "signing/hex.h"
#include "signing/sodium_ready.h"

namespace zelvar::rules {
namespace {

// 03: a database entry holds the block form and the ASCII form.
// 04: the ASCII form also of sets with literal non-ASCII characters (an 03
// entry of such a set has none and would keep being loaded without one).
constexpr char kMagic[8] = {'Z', 'L', 'V', 'R', 'D', 'B', '0', '4'};
constexpr std::size_t kHash = 32;
// magic, key, payload size, payload digest
constexpr std::size_t kHeader = sizeof kMagic + kHash + 8 + kHash;
// An entry larger than this is not a database we wrote.
constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{2} << 30;

using Digest = std::array<unsigned char, kHash>;

Digest hash_bytes(std::string_view bytes) {
  Digest d;
  crypto_generichash(d.data(), d.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), nullptr, 0);
  return d;
}

// The checksum of an entry's payload, which tells a damaged entry from a
// sound one; the key (BLAKE2b of everything the payload depends on) names
// it. Poly1305 under a fixed key is a checksum, not a seal: the folder is
// the user's own, and whoever can write it can run code as the user. It
// reads 12 MB (the database of 10,000 rules) in about 4 ms where BLAKE2b took
// 15 ms, most of a warm load (bench/bench_rules.py).
Digest payload_digest(std::string_view bytes) {
  static constexpr unsigned char kChecksumKey[crypto_onetimeauth_poly1305_KEYBYTES] = {
      'z', 'e', 'l', 'v', 'a', 'r', ' ', 'r', 'u', 'l', 'e', ' ', 'c', 'a', 'c', 'h',
      'e', ' ', 'e', 'n', 't', 'r', 'y', ' ', 'c', 'h', 'e', 'c', 'k', 's', 'u', 'm'};
  Digest d{};
  crypto_onetimeauth_poly1305(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                              kChecksumKey);
  return d;
}

Digest cache_key(const std::vector<std::string>& texts, const std::vector<unsigned int>& flags) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, kHash);
  auto feed = [&](const void* p, std::size_t n) {
    crypto_generichash_update(&st, static_cast<const unsigned char*>(p), n);
  };
  auto feed_u64 = [&](std::uint64_t v) { feed(&v, sizeof v); };
  // The entry format first: entries of another format get other names, so
  // two installed versions do not rebuild each other's entries in turn.
  feed(kMagic, sizeof kMagic);
  std::string signature = pattern_engine_signature();
  feed_u64(signature.size());
  feed(signature.data(), signature.size());
  feed_u64(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    feed_u64(flags[i]);
    feed_u64(texts[i].size());
    feed(texts[i].data(), texts[i].size());
  }
  Digest d;
  crypto_generichash_final(&st, d.data(), d.size());
  return d;
}

// Creates `dir` (and its parents) private to the user; false when it
// cannot be made or is not safe to trust.
bool private_folder(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// Reads n bytes at the end of `out`; false on a short read or an error.
bool read_exactly(int fd, std::string& out, std::size_t n) {
  std::size_t got = out.size();
  out.resize(got + n);
  while (got < out.size()) {
    ssize_t r = ::read(fd, out.data() + got, out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// The bytes of the entry at `path` when it is ours to read: a regular file
// of this user's, opened without blocking (a FIFO or a device put in its
// place must not hang the load), whose header names `key` and the file's
// own size, so that a stray large file is never read whole.
bool read_entry(const std::string& path, const Digest& key, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            static_cast<std::uint64_t>(st.st_size) >= kHeader &&
            static_cast<std::uint64_t>(st.st_size) <= kMaxEntryBytes;
  out.clear();
  if (ok) ok = read_exactly(fd, out, kHeader);
  if (ok) {
    std::uint64_t size;
    std::memcpy(&size, out.data() + sizeof kMagic + kHash, sizeof size);
    ok = std::memcmp(out.data(), kMagic, sizeof kMagic) == 0 &&
         std::memcmp(out.data() + sizeof kMagic, key.data(), kHash) == 0 &&
         size == static_cast<std::uint64_t>(st.st_size) - kHeader;
    if (ok) ok = read_exactly(fd, out, static_cast<std::size_t>(size));
  }
  ::close(fd);
  return ok;
}

// Whether anything is at `path` (then a compile replaces it: "rebuilt").
bool something_at(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The payload of a verified entry, or nothing.
std::string_view verified_payload(std::string_view entry, const Digest& key) {
  if (entry.size() < kHeader || std::memcmp(entry.data(), kMagic, sizeof kMagic) != 0) return {};
  std::size_t at = sizeof kMagic;
  if (std::memcmp(entry.data() + at, key.data(), kHash) != 0) return {};
  at += kHash;
  std::uint64_t size;
  std::memcpy(&size, entry.data() + at, sizeof size);
  at += sizeof size;
  if (size != entry.size() - kHeader) return {};
  std::string_view payload = entry.substr(kHeader);
  Digest digest = payload_digest(payload);
  if (std::memcmp(entry.data() + at, digest.data(), kHash) != 0) return {};
  return payload;
}

bool write_entry(const std::string& dir, const std::string& path, const Digest& key,
                 const std::string& payload) {
  std::string tmp = dir + "/.tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  std::string entry(kMagic, sizeof kMagic);
  entry.append(reinterpret_cast<const char*>(key.data()), kHash);
  std::uint64_t size = payload.size();
  entry.append(reinterpret_cast<const char*>(&size), sizeof size);
  Digest digest = payload_digest(payload);
  entry.append(reinterpret_cast<const char*>(digest.data()), kHash);
  entry += payload;
  std::size_t done = 0;
  bool ok = true;
  while (done < entry.size()) {
    ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// A database entry's payload: the block form's size, the block form, then
// the ASCII form (empty when the set has none).
std::string joined_forms(const std::string& block, const std::string& ascii) {
  std::string out;
  std::uint64_t size = block.size();
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += block;
  out += ascii;
  return out;
}

bool split_forms(std::string_view payload, std::string_view& block, std::string_view& ascii) {
  std::uint64_t size;
  if (payload.size() < sizeof size) return false;
  std::memcpy(&size, payload.data(), sizeof size);
  payload.remove_prefix(sizeof size);
  if (size == 0 || size > payload.size()) return false;
  block = payload.substr(0, static_cast<std::size_t>(size));
  ascii = payload.substr(static_cast<std::size_t>(size));
  return true;
}

// The entry file of `kind` and `key` in a usable folder, or "".
std::string entry_path(const std::string& dir, std::string_view kind, const Digest& key) {
  bool word = !kind.empty();
  for (char c : kind) word = word && ((c >= 'a' && c <= 'z') || c == '_');
  if (!word || dir.empty() || dir.find('\0') != std::string::npos || !private_folder(dir)) return {};
  return dir + "/" + std::string(kind) + "-" + signing::hex_encode(key) + ".bin";
}

}  // namespace

std::optional<std::string> load_entry(const std::string& dir, std::string_view kind, std::string_view key) {
  signing::ensure_sodium_ready();
  Digest digest = hash_bytes(key);
  std::string path = entry_path(dir, kind, digest);
  std::string entry;
  if (path.empty() || !read_entry(path, digest, entry)) return std::nullopt;
  std::string_view payload = verified_payload(entry, digest);
  if (payload.empty()) return std::nullopt;
  return std::string(payload);
}

bool store_entry(const std::string& dir, std::string_view kind, std::string_view key, const std::string& payload) {
  signing::ensure_sodium_ready();
  Digest digest = hash_bytes(key);
  std::string path = entry_path(dir, kind, digest);
  return !path.empty() && write_entry(dir, path, digest, payload);
}

Result<std::shared_ptr<const PatternDatabase>> load_or_compile(std::vector<std::string> texts,
                                                               std::vector<unsigned int> flags,
                                                               const std::string& dir,
                                                               CacheReport& report, int* failed_index) {
  if (failed_index) *failed_index = -1;
  report = {};
  if (dir.empty() || dir.find('\0') != std::string::npos || !private_folder(dir)) {
    auto db = PatternDatabase::compile(std::move(texts), std::move(flags), failed_index,
                                       CompileOptions{.ascii_form = true});
    if (!db.ok()) return db.error();
    report.outcome = dir.empty() ? CacheOutcome::kDisabled : CacheOutcome::kUnwritable;
    return std::shared_ptr<const PatternDatabase>(std::move(db).value());
  }
  signing::ensure_sodium_ready();
  Digest key = cache_key(texts, flags);
  report.path = dir + "/rules-" + signing::hex_encode(key) + ".hsdb";
  std::string entry;
  const bool existed = something_at(report.path);
  if (existed && read_entry(report.path, key, entry)) {
    std::string_view payload = verified_payload(entry, key);
    std::string_view block, ascii;
    if (split_forms(payload, block, ascii)) {
      auto db = PatternDatabase::deserialize(block, {}, ascii, texts, flags);
      if (db) {
        report.outcome = CacheOutcome::kLoaded;
        return std::shared_ptr<const PatternDatabase>(std::move(db));
      }
    }
  }
  auto db = PatternDatabase::compile(std::move(texts), std::move(flags), failed_index,
                                       CompileOptions{.ascii_form = true});
  if (!db.ok()) return db.error();
  auto block = db.value()->serialize(DatabaseForm::kBlock);
  auto ascii = db.value()->serialize(DatabaseForm::kAscii);
  bool stored = block.ok() && ascii.ok() && write_entry(dir, report.path, key, joined_forms(block.value(), ascii.value()));
  report.outcome = !stored ? CacheOutcome::kUnwritable : existed ? CacheOutcome::kRebuilt : CacheOutcome::kCompiled;
  return std::shared_ptr<const PatternDatabase>(std::move(db).value());
}

}  // namespace zelvar::rules
