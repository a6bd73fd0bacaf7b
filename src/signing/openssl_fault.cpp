/*
 * Turns a libcrypto call that failed into an InternalFault that carries OpenSSL's first queued
 * error text.
 */
#include "signing/openssl_fault.h"

#include <openssl/err.h>

#include <string>

#include "common/internal_fault.h"

namespace zelvar::signing {

void throw_openssl_fault(const char* what) {
  unsigned long code = ERR_get_error();
  // This empties the whole queue, so any later entries are dropped along with the one read.
  ERR_clear_error();
  char detail[256] = "no detail from OpenSSL";
  if (code != 0) ERR_error_string_n(code, detail, sizeof(detail));
  throw InternalFault(std::string(what) + ": " + detail);
}

}  // namespace zelvar::signing
