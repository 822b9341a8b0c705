#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace platform::error {

// What a remote service said about a failed request, when it said anything in
// its own words (an error document). Callers test these facts; they are never
// parsed back out of a message.
struct ServiceRecord {
  std::string code;
  std::string requestId;
};

// An error value: the text that ends the run, and optionally the lower error it
// wraps, the errno of a failed system call, or a service record. Copying is
// cheap (the cause is shared).
class [[nodiscard]] Error {
 public:
  // A fixed text; whatever lower error led here is dropped.
  explicit Error(std::string message);
  // A wrap: the cause stays retrievable through cause().
  Error(std::string message, Error cause);
  // A failed system call: the errno stays retrievable through sys().
  Error(std::string message, std::error_code sys);
  // A failure that the remote service described in its own error document.
  Error(std::string message, ServiceRecord record);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  std::error_code sys() const { return sys_; }
  // This error's own record, not its causes'; see FindServiceRecord.
  const ServiceRecord* service() const {
    return service_ ? &*service_ : nullptr;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::error_code sys_;
  std::optional<ServiceRecord> service_;
};

// The first service record on the chain of e and its causes, or nullptr.
const ServiceRecord* FindServiceRecord(const Error& e);

// Text from outside (a remote service's words) made fit for an error line:
// at most maxBytes of it, then "..." if there was more, with every byte
// outside printable ASCII and the backslash escaped as Go's %q escapes them
// (\n, \t, \\, \x1b, ...), so that nothing reaches the terminal as a
// control sequence and the escaped text reads back unambiguously.
std::string Printable(std::string_view text, size_t maxBytes);

// The C library's text for errnum with its first letter in lower case
// ("file exists", "no such file or directory").
std::string SystemReason(int errnum);

// The one place where an errno becomes an Error: "op path: reason", with the
// errno attached.
Error SystemError(std::string_view op, std::string_view path, int errnum);

// A value of T, or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> v_;
};

// No value: an Error, or nothing wrong.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !e_.has_value(); }
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};

inline Result<void> Ok() { return {}; }

}  // namespace platform::error
