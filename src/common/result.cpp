#include "common/result.h"

#include <system_error>

namespace zelvar {

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace zelvar
