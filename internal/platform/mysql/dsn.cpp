/*
 * Converts between the text of a DSN, user:password@net(addr)/dbname?key=value, and a Dsn.
 * ParseDsn cuts the text at its delimiters, hands the query to parseParams, which passes each
 * decoded pair to setParam, and only then checks combinations and fills in the default network,
 * address and port. FormatDsn goes the other way and leaves out settings that are at their
 * defaults. ParseDuration and SplitHostPort serve the parser and can be called on their own.
 * Nothing is shared between calls, and parsing reports the first fault it meets.
 */
#include "platform/mysql/dsn.hpp"

#include "platform/text/text.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::mysql {
namespace {

// Every failure names only what kind of fault it is: the DSN carries the
// password, so no part of it may reach a message.
error::Error invalid(const char* what) {
  return error::Error(std::string("invalid DSN: ") + what);
}

// The value of a hexadecimal digit in either case, or -1, which unescape takes as a broken escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes %XX escapes; in a parameter value "+" also stands for a space, as
// in a URL query.
std::optional<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: "%4" has size 2, so 0 + 2 >= 2 refuses it before s[i + 2]
      // is read.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, the slash.
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
}

// The database name keeps the characters a URL path segment may carry
// ("$&+:=@"); "/" and "?" would end it early. A parameter value escapes
// everything but the unreserved characters and writes a space as "+".
std::string escape(std::string_view s, bool queryValue) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    bool keep = unreserved(c);
    if (!queryValue) {
      keep = keep || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' ||
             c == '@';
    }
    if (keep) {
      out += c;
    } else if (queryValue && c == ' ') {
      out += '+';
    } else {
      // Made unsigned first, since a char above 0x7F may be negative and its shifted value would
      // index outside hex. The byte 0xE9 becomes "%E9".
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

// Adds the default port to a TCP address that has none.
std::optional<std::string> withPort(std::string_view addr) {
  // An address that already splits is kept as it is, even when the part after its colon is empty.
  if (SplitHostPort(addr)) return std::string(addr);
  // True when the only brackets are the outer pair: in "[::1]" the first bracket after the opening
  // one is at index 3 of the remainder, which is 5 - 2.
  bool bracketed = addr.size() >= 2 && addr.front() == '[' &&
                   addr.back() == ']' &&
                   addr.substr(1).find_first_of("[]") == addr.size() - 2;
  if (bracketed) return std::string(addr) + ":3306";
  if (addr.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  if (addr.find(':') != std::string_view::npos) {
    // More than a port separator is at work here, or the split would have succeeded: a bare IPv6
    // address such as "::1" needs brackets to become "[::1]:3306".
    return "[" + std::string(addr) + "]:3306";
  }
  return std::string(addr) + ":3306";
}

std::optional<int64_t> parseInt64(std::string_view s) {
  // from_chars accepts a minus sign but no plus, so one leading plus is dropped by hand and a
  // second one is refused.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed, so "12k" fails instead of giving 12.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Collations whose multi-byte characters can end in a backslash byte, which
// breaks quoting when parameters are spliced into statement text.
bool unsafeCollation(std::string_view c) {
  for (std::string_view u :
       {"big5_chinese_ci", "sjis_japanese_ci", "gbk_chinese_ci", "big5_bin",
        "gb2312_bin", "gbk_bin", "sjis_bin", "cp932_japanese_ci", "cp932_bin",
        "gb18030_chinese_ci", "gb18030_bin", "gb18030_unicode_520_ci"}) {
    if (c == u) return true;
  }
  return false;
}

// Stores one decoded parameter in d. Keys are compared exactly, an unknown one is an error, and a
// key given twice keeps its last value.
error::Result<void> setParam(Dsn& d, std::string_view key,
                             const std::string& value) {
  auto boolInto = [&](bool& field) -> error::Result<void> {
    auto b = text::ParseBoolWord(value);
    if (!b) return invalid("invalid parameter value");
    field = *b;
    return error::Ok();
  };
  // Keeps both the text as written, which FormatDsn puts back unchanged, and its parsed length.
  // Neither is touched when the value is invalid.
  auto durationInto = [&](std::string& field,
                          std::optional<std::chrono::nanoseconds>& parsed)
      -> error::Result<void> {
    auto duration = ParseDuration(value);
    if (!duration.ok()) return invalid("invalid parameter value");
    field = value;
    parsed = *duration;
    return error::Ok();
  };
  if (key == "allowCleartextPasswords") {
    return boolInto(d.allowCleartextPasswords);
  }
  if (key == "allowNativePasswords") return boolInto(d.allowNativePasswords);
  if (key == "allowPublicKeyRetrieval") {
    return boolInto(d.allowPublicKeyRetrieval);
  }
  if (key == "serverPubKey") {
    // A file, named by its absolute path: the key is read when the pool is
    // opened, whatever the working directory then.
    if (value.empty() || value[0] != '/') {
      return invalid("invalid parameter value");
    }
    d.serverPubKey = value;
    return error::Ok();
  }
  if (key == "clientFoundRows") return boolInto(d.clientFoundRows);
  if (key == "interpolateParams") return boolInto(d.interpolateParams);
  if (key == "parseTime") return boolInto(d.parseTime);
  if (key == "rejectReadOnly") return boolInto(d.rejectReadOnly);
  if (key == "timeout") return durationInto(d.timeout, d.timeoutValue);
  if (key == "readTimeout") {
    return durationInto(d.readTimeout, d.readTimeoutValue);
  }
  if (key == "writeTimeout") {
    return durationInto(d.writeTimeout, d.writeTimeoutValue);
  }
  if (key == "charset") {
    d.charset = value;
    return error::Ok();
  }
  if (key == "collation") {
    d.collation = value;
    return error::Ok();
  }
  if (key == "loc") {
    d.loc = value;
    return error::Ok();
  }
  if (key == "maxAllowedPacket") {
    auto n = parseInt64(value);
    if (!n) return invalid("invalid parameter value");
    d.maxAllowedPacket = *n;
    return error::Ok();
  }
  if (key == "tls") {
    // Boolean words are tried first and reduced to "true" or "false"; the remaining modes are
    // lowered before comparing, so "Skip-Verify" is stored as "skip-verify".
    if (auto b = text::ParseBoolWord(value)) {
      d.tls = *b ? "true" : "false";
      return error::Ok();
    }
    std::string lower;
    for (char c : value) {
      lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (lower != "skip-verify" && lower != "preferred") {
      return invalid("invalid parameter value");
    }
    d.tls = lower;
    return error::Ok();
  }
  return invalid("unknown parameter");
}

// Applies the parameters from left to right and stops at the first fault. Earlier ones are then
// already in d, which ParseDsn discards.
error::Result<void> parseParams(Dsn& d, std::string_view params) {
  while (true) {
    size_t amp = params.find('&');
    std::string_view item = params.substr(0, amp);
    // Empty items are skipped, so "a=1&&b=2" and a trailing "&" are accepted.
    if (!item.empty()) {
      // Only the first "=" separates, so a value may hold more of them. The key is used as
      // written, without unescaping.
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        return invalid("parameter without a value");
      }
      auto value = unescape(item.substr(eq + 1), true);
      if (!value) return invalid("bad escape in a parameter value");
      if (auto r = setParam(d, item.substr(0, eq), *value); !r.ok()) return r;
    }
    if (amp == std::string_view::npos) return error::Ok();
    params.remove_prefix(amp + 1);
  }
}

}  // namespace

// Adds up terms of a number and a unit, with one optional sign in front of them all: "1h15m30.5s"
// is 3600 + 900 + 30.5 seconds, or 4530500000000 ns. The sum is kept as an unsigned magnitude and
// gets its sign at the end.
error::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  using std::chrono::nanoseconds;
  const error::Error bad("invalid duration");
  // 2^63, one more than int64_t can hold, because it is the magnitude of the lowest negative
  // value.
  constexpr uint64_t limit = uint64_t{1} << 63;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero alone needs no unit, with or without a sign; any other number without one fails at the
  // unit lookup.
  if (s == "0") return nanoseconds(0);
  if (s.empty()) return bad;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return bad;
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Tested before multiplying: up to limit / 10, the next step reaches at most 2^63 + 1, so it
      // cannot wrap and the check after it is reliable.
      if (whole > limit / 10) return bad;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > limit) return bad;
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      // The loop runs on after an overflow so that i still counts every digit and all of them are
      // removed from s.
      for (i = 0; i < s.size() && isDigit(s[i]); ++i) {
        // Digits beyond what 63 bits hold add no precision and are skipped.
        if (overflow) continue;
        if (frac > (limit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t next = frac * 10 + static_cast<uint64_t>(s[i] - '0');
        if (next > limit) {
          overflow = true;
          continue;
        }
        frac = next;
        // Grows with each digit kept, so ".25" leaves frac at 25 and scale at 100.
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
    if (!pre && !post) return bad;
    // The unit runs up to the next digit or point. A sign between terms therefore lands in the
    // unit, and "1h-5m" fails on "h-".
    for (i = 0; i < s.size() && s[i] != '.' && !isDigit(s[i]); ++i) {
    }
    std::string_view unitName = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = 0;
    // Microseconds have three spellings, as the prefix may be a plain u, the micro sign or the
    // Greek letter mu.
    if (unitName == "ns") {
      unit = 1;
    } else if (unitName == "us" || unitName == "\xc2\xb5s" ||
               unitName == "\xce\xbcs") {
      unit = 1000;
    } else if (unitName == "ms") {
      unit = 1000000;
    } else if (unitName == "s") {
      unit = 1000000000;
    } else if (unitName == "m") {
      unit = 60ull * 1000000000;
    } else if (unitName == "h") {
      unit = 3600ull * 1000000000;
    } else {
      return bad;
    }
    // Dividing the limit avoids a product that could wrap.
    if (whole > limit / unit) return bad;
    whole *= unit;
    if (frac > 0) {
      // For "1.5s" this adds 5 * (1000000000 / 10) = 500000000 to the whole second. The cast cuts
      // off what is below a nanosecond, so "0.5ns" is 0.
      whole += static_cast<uint64_t>(static_cast<double>(frac) *
                                     (static_cast<double>(unit) / scale));
      if (whole > limit) return bad;
    }
    total += whole;
    if (total > limit) return bad;
  }
  if (neg) {
    // Returned directly, because this magnitude has no positive int64_t to negate.
    if (total == limit) return nanoseconds(INT64_MIN);
    return nanoseconds(-static_cast<int64_t>(total));
  }
  if (total > limit - 1) return bad;
  return nanoseconds(static_cast<int64_t>(total));
}

// Splits at the last colon and drops the brackets around an IPv6 host: "[::1]:3306" gives "::1"
// and "3306". The port is not checked and may be empty; without a port separator there is no
// result.
std::optional<HostPort> SplitHostPort(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon);
  size_t from = 0, to = 0;  // where stray brackets are searched
  if (!addr.empty() && addr[0] == '[') {
    size_t close = addr.find(']');
    // The closing bracket must stand right before the last colon. In "[::1]" that colon is inside
    // the brackets, so the address counts as having no port.
    if (close == std::string_view::npos || close + 1 != colon) {
      return std::nullopt;
    }
    host = addr.substr(1, close - 1);
    // Both searches start past the accepted pair, so only further brackets are found.
    from = 1;
    to = close + 1;
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // a bare IPv6 address
  }
  if (addr.find('[', from) != std::string_view::npos ||
      addr.find(']', to) != std::string_view::npos) {
    return std::nullopt;
  }
  return HostPort{host, addr.substr(colon + 1)};
}

// For "u:p@q/r@tcp(db)/shop" the last slash gives the name "shop", the last "@" before it ends the
// password "p@q/r", and "db" becomes "db:3306".
error::Result<Dsn> ParseDsn(std::string_view text) {
  Dsn d;
  // The last "/" ends the address part, since a password or a socket path
  // may hold one too; a "/" in the name or a value must be escaped.
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    // Empty text is accepted and goes on to the defaults below.
    if (!text.empty()) {
      return invalid("missing the slash before the database name");
    }
  } else {
    if (slash > 0) {
      std::string_view left = text.substr(0, slash);
      // The last "@" ends the password, which may hold "@" and ":"; the
      // first ":" ends the user.
      size_t at = left.rfind('@');
      size_t netStart = 0;
      if (at != std::string_view::npos) {
        std::string_view cred = left.substr(0, at);
        size_t colon = cred.find(':');
        d.user = std::string(cred.substr(0, colon));
        if (colon != std::string_view::npos) {
          d.password = std::string(cred.substr(colon + 1));
        }
        netStart = at + 1;
      }
      std::string_view net = left.substr(netStart);
      size_t paren = net.find('(');
      if (paren != std::string_view::npos) {
        // Past this check the text after "(" holds at least the ")", so the length computed below
        // cannot go under zero.
        if (net.back() != ')') {
          return invalid("network address not closed by a parenthesis");
        }
        d.addr = std::string(net.substr(paren + 1, net.size() - paren - 2));
      }
      // Without a parenthesis the whole text is the network name and the address is left to the
      // defaults.
      d.net = std::string(net.substr(0, paren));
    }
    std::string_view rest = text.substr(slash + 1);
    size_t question = rest.find('?');
    if (question != std::string_view::npos) {
      if (auto r = parseParams(d, rest.substr(question + 1)); !r.ok()) {
        return r.error();
      }
    }
    // Here "+" stays a plus, matching what escape leaves alone in a name.
    auto name = unescape(rest.substr(0, question), false);
    if (!name) return invalid("bad escape in the database name");
    d.dbname = std::move(*name);
  }

  // Checked only after all parameters are in, since either of the two may come first.
  if (d.interpolateParams && unsafeCollation(d.collation)) {
    return invalid("interpolateParams with an unsafe collation");
  }
  // Must precede the address, whose default depends on the network.
  if (d.net.empty()) d.net = "tcp";
  if (d.addr.empty()) {
    if (d.net == "tcp") {
      d.addr = "127.0.0.1:3306";
    } else if (d.net == "unix") {
      d.addr = "/tmp/mysql.sock";
    } else {
      return invalid("no default address for the network");
    }
  } else if (d.net == "tcp") {
    // Only TCP addresses get a port; a socket path stays as given.
    auto addr = withPort(d.addr);
    if (!addr) return invalid("malformed network address");
    d.addr = std::move(*addr);
  }
  return d;
}

// Writes d as text that includes the password in clear, so the result needs the same care as the
// password.
std::string FormatDsn(const Dsn& d) {
  std::string out;
  // User and password go out unescaped because ParseDsn reads them that way. A password without a
  // user still needs the "@", as in ":p@".
  if (!d.user.empty() || !d.password.empty()) {
    out += d.user;
    if (!d.password.empty()) out += ":" + d.password;
    out += '@';
  }
  out += d.net;
  if (!d.addr.empty()) out += "(" + d.addr + ")";
  out += "/" + escape(d.dbname, false);

  // The defaults come from Dsn itself, so a change there also changes which settings are written.
  const Dsn defaults;
  std::vector<std::pair<std::string, std::string>> params;
  auto add = [&](const char* key, const std::string& value) {
    params.emplace_back(key, value);
  };
  auto addBool = [&](const char* key, bool value, bool byDefault) {
    if (value != byDefault) add(key, value ? "true" : "false");
  };
  auto addText = [&](const char* key, const std::string& value) {
    if (!value.empty()) add(key, value);
  };
  // In the order of their names, so that equal values give equal text.
  addBool("allowCleartextPasswords", d.allowCleartextPasswords,
          defaults.allowCleartextPasswords);
  addBool("allowNativePasswords", d.allowNativePasswords,
          defaults.allowNativePasswords);
  addBool("allowPublicKeyRetrieval", d.allowPublicKeyRetrieval,
          defaults.allowPublicKeyRetrieval);
  addText("charset", d.charset);
  addBool("clientFoundRows", d.clientFoundRows, defaults.clientFoundRows);
  addText("collation", d.collation);
  addBool("interpolateParams", d.interpolateParams, defaults.interpolateParams);
  addText("loc", d.loc);
  if (d.maxAllowedPacket != defaults.maxAllowedPacket) {
    add("maxAllowedPacket", std::to_string(d.maxAllowedPacket));
  }
  addBool("parseTime", d.parseTime, defaults.parseTime);
  addText("readTimeout", d.readTimeout);
  addBool("rejectReadOnly", d.rejectReadOnly, defaults.rejectReadOnly);
  addText("serverPubKey", d.serverPubKey);
  // Timeouts are written from their text; a parsed value set without it does not appear.
  addText("timeout", d.timeout);
  addText("tls", d.tls);
  addText("writeTimeout", d.writeTimeout);
  // These follow the sorted settings in the order d.params yields them.
  for (const auto& [key, value] : d.params) add(key.c_str(), value);

  // The first parameter is introduced by "?", later ones by "&"; with none, neither is written.
  char sep = '?';
  for (const auto& [key, value] : params) {
    out += sep + key + "=" + escape(value, true);
    sep = '&';
  }
  return out;
}

}  // namespace platform::mysql
