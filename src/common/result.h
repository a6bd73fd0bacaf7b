// Error values of the engine core.
//
// The core never raises into Python: a body returns either its value or an
// Error that names the Python exception kind and carries the whole message
// (fixed prefix plus the detail of the underlying failure). The boundary in
// src/lib turns an Error into an exception; success costs nothing extra.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zelvar {

// "No such file or directory (os error 2)": the system's description of
// `err` followed by its number.
[[nodiscard]] std::string os_error_text(int err);

enum class ErrorKind {
  kValueError,
  kIOError,
  kInternalFault,  // raised as the BaseException-derived internal-fault class
};

struct Error {
  ErrorKind kind;
  std::string message;
  int os_errno = 0;  // the system's error number behind the failure, 0 if none

  static Error value_error(std::string msg) { return {ErrorKind::kValueError, std::move(msg)}; }
  static Error io_error(std::string msg) { return {ErrorKind::kIOError, std::move(msg)}; }
  static Error internal(std::string msg) { return {ErrorKind::kInternalFault, std::move(msg)}; }
  // An I/O error for errno value `err`, its message os_error_text(err).
  static Error from_errno(int err) { return {ErrorKind::kIOError, os_error_text(err), err}; }
};

// A value or an Error. Deliberately small: ok(), value(), error().
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// For bodies that succeed with no value.
struct Ok {};

// `cause` as an I/O error whose message starts with `prefix` ("Failed to
// write ledger journal: "); its errno is kept.
[[nodiscard]] inline Error io_error(std::string_view prefix, Error cause) {
  cause.kind = ErrorKind::kIOError;
  cause.message.insert(0, prefix);
  return cause;
}

}  // namespace zelvar
