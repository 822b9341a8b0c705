#pragma once

#include "platform/error/error.hpp"

#include <string>
#include <string_view>

namespace platform::url {

// A parsed URL reference (RFC 3986). A relative reference parses too (no
// scheme, perhaps no authority); callers that need an absolute URL test the
// fields themselves.
struct Url {
  std::string scheme;         // lower case; "" for a relative reference
  bool hasAuthority = false;  // "//" followed; the host may still be empty
  bool hasUserinfo =
      false;  // any "@" in the authority, even with nothing before it
  std::string userinfo;  // as written
  std::string host;      // host and optional ":port", as in the authority
  std::string path;      // decoded
  std::string rawPath;   // as written
  std::string query;     // as written, without "?"; a bare "?" leaves it empty
  std::string fragment;  // as written, without "#"; a bare "#" leaves it empty
};

// Parses a URL reference. A control character (a byte below 0x20, or 0x7F)
// anywhere, or a malformed part (bad "%" escape, bad port, bad host or user
// information character, a scheme-less first segment holding ":") fails; the
// error names no part of the text, which may hold a credential. The path,
// query and fragment accept any other byte; String escapes what needs it.
error::Result<Url> Parse(std::string_view text);

// The URL in its normal form: scheme in lower case, path escaped where the
// URL form requires it, an empty query or fragment left out with its "?" or
// "#". rawPath is written when it is a valid encoding of path; a caller who
// changes path alone therefore gets the new path escaped.
std::string String(const Url& u);

// host without its port, and without the brackets of an IP literal.
std::string Hostname(const Url& u);
// The digits after the host's last ":", when everything after it is digits
// (possibly none); "" otherwise.
std::string Port(const Url& u);

}  // namespace platform::url
