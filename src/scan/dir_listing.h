// Reading one directory's listing, for the walk.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <vector>

namespace zelvar {

// A directory's listing read with getdents64 straight into a buffer and
// parsed in place: no DIR stream (fdopendir costs an fstat and two fcntl per
// directory) and no copy of any name that is not kept. Records come in the
// order the file system lists them, each with its type (d_type), so only an
// entry of unknown type costs a stat. Not thread-safe; owns no descriptor.
struct Listing {
  std::vector<char> bytes;  // whole linux_dirent64 records
  std::size_t pos = 0;      // next record
  std::size_t end = 0;      // end of the valid records

  struct Entry {
    const char* name;
    unsigned char* type;  // in the buffer, so that a resolved type sticks
  };

  // The next entry other than "." and "..", or false at the end of what
  // has been read so far.
  bool next(Entry& e);

  // Appends the next getdents64 output after the unread records; false at
  // the end of the directory or on an error (both end the listing).
  bool refill(int fd);

  // Reads the rest of the directory `fd` into memory and resolves every
  // unread entry whose type is still unknown, while the handle is there.
  void read_all(int fd);
};

// The type of `name` in the open directory `dir_fd`, without following a
// link: DT_REG, DT_DIR, or DT_UNKNOWN for anything else or on failure.
unsigned char stat_type(int dir_fd, const char* name);

}  // namespace zelvar
