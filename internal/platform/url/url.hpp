#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::url {

// A parsed URL reference (RFC 3986).
struct Url {
  std::string scheme;  // lower case
  bool hasAuthority = false;
  bool hasUserinfo = false;  // any "@" in the authority, even with nothing before it
  std::string userinfo;      // as written
  std::string host;          // host and optional ":port", as in the authority
  std::string path;          // decoded
  std::string rawPath;       // as written
  std::string query;         // without "?"; a bare "?" leaves it empty
  std::string fragment;      // without "#"; a bare "#" leaves it empty
};

// Parses a URL reference. A control character or a malformed part (bad "%"
// escape, bad port, bad host character) fails; the error names no part of the
// text.
Result<Url> Parse(std::string_view text);

// The URL in its normal form: scheme in lower case, path escaped where the
// URL form requires it.
std::string String(const Url& u);

// host without its port, and without the brackets of an IP literal.
std::string Hostname(const Url& u);
// The digits after the host's last ":", when everything after it is digits
// (possibly none); "" otherwise.
std::string Port(const Url& u);

// Lexical cleaning of a "/"-separated path: repeated slashes folded, "."
// dropped, each ".." removed with the element before it, ".." right after
// the root dropped, a trailing slash removed; "" cleans to ".".
std::string CleanPath(std::string_view p);
// The elements joined with "/" and cleaned; empty elements are skipped.
std::string JoinPath(std::initializer_list<std::string_view> elems);

}  // namespace platform::url
