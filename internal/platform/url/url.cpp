/*
 * Splits a URL reference into its parts, checks them against the RFC 3986 grammar, and joins them
 * again with the escapes they need. Parse refuses control characters and broken escapes in the
 * whole text, then cuts off the fragment, query, scheme and authority in that order; what is left
 * is the path, kept both raw and decoded. String goes the other way and chooses between the raw
 * path and a fresh escape of the decoded one. Hostname and Port split the host field on demand.
 */
#include "platform/url/url.hpp"

#include <optional>

namespace platform::url {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// c must satisfy isHex: whatever is neither a digit nor 'a' to 'f' is taken for 'A' to 'F', so 'C'
// gives 12.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool isPchar(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}
// True for an empty s as well, which is why "h:" passes as a host with an empty port.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Every "%" must start a two-digit hexadecimal escape.
bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both digits must lie inside s: in "%4", i + 2 equals the size, so the test fails before s[i
    // + 2] is read.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
      return false;
    }
    i += 2;
  }
  return true;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". The digits are not tested here: s
// must have passed validEscapes.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(
          static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Characters in s that keep is true for stay; every other byte becomes %XX.
template <class Keep>
std::string escape(std::string_view s, Keep keep) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (keep(c)) {
      out.push_back(c);
    } else {
      // char may be signed, and a negative value would index outside digits. As unsigned, 0xE5
      // gives digits[14] and digits[5], that is "%E5".
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 0x0f]);
    }
  }
  return out;
}

// Neither set holds "%", so escape turns it into "%25" unless the caller's keep lets it through.
// The path set leaves out "?", which would start the query when read back.
bool pathChar(char c) { return isPchar(c) || c == '/'; }
bool queryChar(char c) { return isPchar(c) || c == '/' || c == '?'; }

// *( unreserved / pct-encoded / sub-delims [/ ":"] ), escapes already checked.
bool validComponent(std::string_view s, bool colon) {
  for (char c : s) {
    if (isUnreserved(c) || isSubDelim(c) || c == '%') continue;
    if (colon && c == ':') continue;
    return false;
  }
  return true;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet
bool validIPv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    size_t len = i - start;
    // Catches an empty part, as after a final dot, and holds v to 999 at most.
    if (len == 0 || len > 3) return false;
    if (len > 1 && s[start] == '0') return false;
    int v = 0;
    for (size_t k = start; k < i; ++k) v = v * 10 + (s[k] - '0');
    if (v > 255) return false;
    ++parts;
    if (i == s.size()) break;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

// Counts groups of one to four hex digits, where a single "::" may stand for the missing ones.
// Each turn of the loop reads one group and the separator after it.
bool validIPv6(std::string_view s) {
  if (s.empty()) return false;
  int groups = 0;
  bool elided = false;
  size_t i = 0;
  if (s.substr(0, 2) == "::") {
    elided = true;
    i = 2;
    if (i == s.size()) return true;
  } else if (s[0] == ':') {
    return false;
  }
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && isHex(s[i])) ++i;
    if (i < s.size() && s[i] == '.') {
      // A trailing IPv4 address stands for the last two groups.
      if (!validIPv4(s.substr(start))) return false;
      groups += 2;
      i = s.size();
      break;
    }
    size_t len = i - start;
    if (len == 0 || len > 4) return false;
    ++groups;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (elided) return false;
      elided = true;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;  // a single trailing ":"
    }
  }
  // A "::" must stand for at least one group, hence at most 7 written ones; without it all 8 must
  // be there.
  return elided ? groups <= 7 : groups == 8;
}

// The inside of "[" and "]": an IPv6 address with an optional "%25" zone
// (RFC 6874), or an IPvFuture literal.
bool validIPLiteral(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) {
    size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == s.size()) {
      return false;
    }
    for (char c : s.substr(1, dot - 1)) {
      if (!isHex(c)) return false;
    }
    for (char c : s.substr(dot + 1)) {
      if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
    }
    return true;
  }
  size_t zone = s.find('%');
  if (zone == std::string_view::npos) return validIPv6(s);
  std::string_view z = s.substr(zone);
  if (z.substr(0, 3) != "%25" || z.size() == 3) return false;
  for (char c : z.substr(3)) {
    if (!isUnreserved(c) && c != '%') return false;
  }
  return validIPv6(s.substr(0, zone));
}

// host [ ":" port ], with the host a reg-name or an IP literal.
bool validHostPort(std::string_view hp) {
  // An IP literal is handled first because its own colons would be mistaken for the one before the
  // port.
  std::string_view host = hp, port;
  if (!hp.empty() && hp[0] == '[') {
    size_t close = hp.find(']');
    if (close == std::string_view::npos) return false;
    if (!validIPLiteral(hp.substr(1, close - 1))) return false;
    std::string_view rest = hp.substr(close + 1);
    if (rest.empty()) return true;
    if (rest[0] != ':') return false;
    return allDigits(rest.substr(1));
  }
  size_t colon = hp.find(':');
  if (colon != std::string_view::npos) {
    host = hp.substr(0, colon);
    port = hp.substr(colon + 1);
    if (!allDigits(port)) return false;  // also a second ":"
  }
  return validComponent(host, false);
}

// A scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the first ":".
std::optional<size_t> schemeEnd(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return std::nullopt;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return i;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

error::Result<Url> Parse(std::string_view text) {
  const error::Error malformed("malformed URL");
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return malformed;
  }
  // One check of the whole text is enough: none of the delimiters cut at below is a hex digit, so
  // no cut can split an escape.
  if (!validEscapes(text)) return malformed;

  Url u;
  std::string_view rest = text;
  // The fragment goes first, since it may hold "?" itself: in "p?q#f?g" the query is "q" and the
  // fragment "f?g".
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (auto end = schemeEnd(rest)) {
    u.scheme = std::string(rest.substr(0, *end));
    for (char& c : u.scheme) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    rest = rest.substr(*end + 1);
  }
  if (rest.substr(0, 2) == "//") {
    u.hasAuthority = true;
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash);
    // With the last "@" taken, an earlier one lands in the user information, where validComponent
    // refuses it: "a@b@h" fails.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.hasUserinfo = true;
      std::string_view info = authority.substr(0, at);
      if (!validComponent(info, true)) return malformed;
      u.userinfo = std::string(info);
      authority = authority.substr(at + 1);
    }
    if (!validHostPort(authority)) return malformed;
    u.host = std::string(authority);
  } else if (u.scheme.empty()) {
    // Without a scheme, a ":" in the first segment would read as one.
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return malformed;
  }
  // Decoding loses the difference between "%2F" and "/", so the raw form is kept for String.
  u.rawPath = std::string(rest);
  u.path = unescape(rest);
  return u;
}

std::string String(const Url& u) {
  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  if (u.hasAuthority) {
    out += "//";
    if (u.hasUserinfo) out += u.userinfo + "@";
    out += u.host;
  }
  std::string path;
  // Callers may have changed either field, so rawPath is used only if its escapes are valid, it
  // decodes to path and it holds path characters alone. "/a b" decodes to itself but has a space,
  // so path is escaped instead, to "/a%20b".
  bool rawFits = validEscapes(u.rawPath) && unescape(u.rawPath) == u.path;
  for (char c : u.rawPath) {
    if (!pathChar(c) && c != '%') rawFits = false;
  }
  path = rawFits ? u.rawPath : escape(u.path, pathChar);
  if (u.hasAuthority && !path.empty() && path[0] != '/') {
    // Keeps the path from running into the host: "h" and "rel" would read back as the host "hrel".
    out += "/";
  } else if (!u.hasAuthority && path.substr(0, 2) == "//") {
    // Would otherwise read back as an authority.
    out += "/.";
  } else if (u.scheme.empty() && !u.hasAuthority &&
             path.substr(0, path.find('/')).find(':') != std::string::npos) {
    // Would otherwise read back as a scheme.
    out += "./";
  }
  out += path;
  // "%" is kept so that existing escapes are not escaped again: "a%20b" stays, while "a b" becomes
  // "a%20b".
  auto keepQuery = [](char c) { return queryChar(c) || c == '%'; };
  if (!u.query.empty()) out += "?" + escape(u.query, keepQuery);
  if (!u.fragment.empty()) out += "#" + escape(u.fragment, keepQuery);
  return out;
}

std::string Hostname(const Url& u) {
  std::string_view h = u.host;
  // In "[::1]" the text after the last colon is "1]", which is not all digits, so a colon inside
  // the brackets is not taken for the port's.
  if (size_t colon = h.rfind(':');
      colon != std::string_view::npos && allDigits(h.substr(colon + 1))) {
    h = h.substr(0, colon);
  }
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  }
  return std::string(h);
}

std::string Port(const Url& u) {
  std::string_view h = u.host;
  size_t colon = h.rfind(':');
  if (colon == std::string_view::npos || !allDigits(h.substr(colon + 1))) {
    return "";
  }
  return std::string(h.substr(colon + 1));
}

}  // namespace platform::url
