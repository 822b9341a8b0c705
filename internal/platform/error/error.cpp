/*
 * Builds errors that carry a message and, depending on the constructor, a cause, a system code or
 * a service record, and turns system codes and raw bytes into readable text. Causes form a chain
 * that FindServiceRecord walks, while SystemError joins SystemReason's text with the code itself.
 */
#include "platform/error/error.hpp"

#include <cctype>
#include <cstring>

namespace platform::error {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string message, Error cause)
    : message_(std::move(message)),
      cause_(std::make_shared<const Error>(std::move(cause))) {}

Error::Error(std::string message, std::error_code sys)
    : message_(std::move(message)), sys_(sys) {}

Error::Error(std::string message, ServiceRecord record)
    : message_(std::move(message)), service_(std::move(record)) {}

// Searches from the outermost error inwards, so the outermost record wins; null means the chain
// has none.
const ServiceRecord* FindServiceRecord(const Error& e) {
  for (const Error* p = &e; p != nullptr; p = p->cause()) {
    if (const ServiceRecord* r = p->service()) return r;
  }
  return nullptr;
}

std::string SystemReason(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  // Copied at once, because the text may live in the local buffer.
  std::string reason = text ? text : "unknown error";
  if (!reason.empty()) {
    // The unsigned cast is needed because tolower is undefined for negative values other than EOF.
    reason[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

// Gives text such as "open data.txt: no such file or directory" and keeps errnum as a code that
// callers can compare.
Error SystemError(std::string_view op, std::string_view path, int errnum) {
  std::string msg;
  msg.append(op).append(" ").append(path).append(": ").append(
      SystemReason(errnum));
  return Error(std::move(msg),
               std::error_code(errnum, std::generic_category()));
}

// The limit counts input bytes, not output, where one byte can take four characters. With a limit
// of 3, the bytes 'a', newline, 0x80, 'b' become a\n\x80... in the result.
std::string Printable(std::string_view text, size_t maxBytes) {
  static constexpr char hex[] = "0123456789abcdef";
  const bool cut = text.size() > maxBytes;
  if (cut) text = text.substr(0, maxBytes);
  std::string out;
  out.reserve(text.size() + 3);
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    // Each continue moves on to the next byte, past the fallback below. Backslash is doubled so
    // that literal text cannot be read as an escape.
    switch (b) {
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
    }
    if (b >= 0x20 && b < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xf];
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace platform::error
