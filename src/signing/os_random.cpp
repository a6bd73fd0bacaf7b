#include "signing/os_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/internal_fault.h"

namespace zelvar::signing {

namespace {

ssize_t read_random(std::uint8_t* buf, std::size_t len) {
#ifdef ZELVAR_TEST_HOOKS
  // Lets the test suite see what a failing random source does to a call.
  if (std::getenv("ZELVAR_TEST_FAIL_RANDOM") != nullptr) {
    errno = ENOSYS;
    return -1;
  }
#endif
  return getrandom(buf, len, 0);
}

}  // namespace

void fill_os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = read_random(out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;  // a signal arrived while the pool was still seeding
      throw InternalFault(std::string("the operating system's random source failed: ") +
                          std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);  // short reads only happen above 256 bytes
  }
}

}  // namespace zelvar::signing
