#include "scan/dir_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zelvar {
namespace {

// Bytes asked of one getdents64 call: most directories arrive in one call.
constexpr std::size_t kListingChunk = 32 * 1024;

unsigned short record_length(const char* rec) {
  unsigned short reclen;
  std::memcpy(&reclen, rec + offsetof(dirent64, d_reclen), sizeof reclen);
  return reclen;
}

#ifdef ZELVAR_TEST_HOOKS
// Test builds can act as a file system that gives no d_type, so that the
// stat fallback is exercised on any machine.
bool hide_entry_types() {
  const char* v = std::getenv("ZELVAR_TEST_HIDE_DTYPE");
  return v != nullptr && v[0] == '1';
}

// And can list FIFOs as regular files: as if each had been put in a
// file's place after the listing, so that reading one is exercised.
bool fifos_as_files() {
  const char* v = std::getenv("ZELVAR_TEST_FIFO_AS_FILE");
  return v != nullptr && v[0] == '1';
}

void fifos_to_files(std::vector<char>& bytes, std::size_t from, std::size_t to) {
  for (std::size_t p = from; p < to;) {
    unsigned short reclen = record_length(bytes.data() + p);
    if (reclen == 0) break;
    if (bytes[p + offsetof(dirent64, d_type)] == static_cast<char>(DT_FIFO))
      bytes[p + offsetof(dirent64, d_type)] = static_cast<char>(DT_REG);
    p += reclen;
  }
}

void forget_types(std::vector<char>& bytes, std::size_t from, std::size_t to) {
  for (std::size_t p = from; p < to;) {
    unsigned short reclen = record_length(bytes.data() + p);
    if (reclen == 0) break;
    bytes[p + offsetof(dirent64, d_type)] = static_cast<char>(DT_UNKNOWN);
    p += reclen;
  }
}
#endif

}  // namespace

bool Listing::next(Entry& e) {
  while (pos < end) {
    char* rec = bytes.data() + pos;
    unsigned short reclen = record_length(rec);
    if (reclen == 0) {  // never from a sane kernel; do not loop forever
      pos = end;
      return false;
    }
    pos += reclen;
    const char* name = rec + offsetof(dirent64, d_name);
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    e = {name, reinterpret_cast<unsigned char*>(rec + offsetof(dirent64, d_type))};
    return true;
  }
  return false;
}

bool Listing::refill(int fd) {
  // Nothing to move while no record has been taken, as in read_all: a large
  // directory's listing is then not copied again on every call.
  if (pos > 0) {
    std::memmove(bytes.data(), bytes.data() + pos, end - pos);
    end -= pos;
    pos = 0;
  }
  if (bytes.size() < end + kListingChunk) bytes.resize(end + kListingChunk);
  ssize_t n = ::getdents64(fd, bytes.data() + end, kListingChunk);
  if (n <= 0) return false;
#ifdef ZELVAR_TEST_HOOKS
  if (hide_entry_types()) forget_types(bytes, end, end + static_cast<std::size_t>(n));
  if (fifos_as_files()) fifos_to_files(bytes, end, end + static_cast<std::size_t>(n));
#endif
  end += static_cast<std::size_t>(n);
  return true;
}

void Listing::read_all(int fd) {
  while (refill(fd)) {
  }
  for (std::size_t p = pos; p < end;) {
    char* rec = bytes.data() + p;
    unsigned short reclen = record_length(rec);
    if (reclen == 0) break;
    auto* type = reinterpret_cast<unsigned char*>(rec + offsetof(dirent64, d_type));
    if (*type == DT_UNKNOWN) *type = stat_type(fd, rec + offsetof(dirent64, d_name));
    p += reclen;
  }
}

unsigned char stat_type(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  return DT_UNKNOWN;  // links and special files are dropped anyway
}

}  // namespace zelvar
