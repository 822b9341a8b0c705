/*
 * Turns objects, faults, key lists and log entries into text and back, so that a server and its
 * clients share one format. Faults and object properties travel as URL query strings, which are
 * percent-encoded here and decoded from parameters already split and unescaped. Keys and log
 * entries travel as lines, where tabs and newlines inside values are escaped before joining and
 * restored after splitting. Each Encode function must therefore change together with its Decode
 * partner. Nothing here keeps state between calls.
 */
#include "tools/cos-emulator/control.hpp"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <strings.h>

namespace emulator {
namespace {

// Percent-encoding for a query value; "/" stays readable in keys.
std::string queryEscape(const std::string& s) {
  // Bytes are read as unsigned so that isalnum gets a valid argument and the shift gives an index
  // from 0 to 15: byte 0xE9 becomes "%E9".
  static const char hexDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
        c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hexDigits[c >> 4];
      out += hexDigits[c & 15];
    }
  }
  return out;
}

// Log fields and keys travel as lines of tab-separated fields; these bytes
// are escaped.
std::string lineEscape(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (c == '%' || c < 0x20 || c == 0x7f) {
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Expects text made by lineEscape, where a literal "%" is itself written "%25", so each "%" starts
// a two-digit code. "%2541" gives "%41" and not "A", because decoding moves past the code it has
// just read.
std::string lineUnescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits before unescaping, so a tab inside a value cannot be taken for a separator. Empty fields
// are kept, also at the end, and the result has at least one element even for an empty line;
// DecodeLog relies on that when it reads f[0].
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(lineUnescape(line.substr(start, tab - start)));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

const std::string* param(const Params& params, const char* name) {
  // The first of repeated values, as the HTTP server's own lookup gives it.
  auto it = params.lower_bound(name);
  return it == params.end() || it->first != name ? nullptr : &it->second;
}

// Absent and empty look the same here; callers that must tell them apart use param directly.
std::string paramText(const Params& params, const char* name) {
  const std::string* v = param(params, name);
  return v ? *v : "";
}

// Text that is not a number or does not fit an int gives the fallback too, since std::stoi throws
// for both.
int paramInt(const Params& params, const char* name, int fallback) {
  const std::string* v = param(params, name);
  if (!v) return fallback;
  try {
    return std::stoi(*v);
  } catch (...) {
    return fallback;
  }
}

bool paramFlag(const Params& params, const char* name) {
  const std::string* v = param(params, name);
  return v && *v == "1";
}

}  // namespace

std::optional<std::string> LogEntry::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return std::nullopt;
}

bool IsFaultOp(const std::string& op) {
  return op == "lookup" || op == "put" || op == "acl" || op == "public" ||
         op == "site";
}

// Fields at their defaults are left out, and DecodeFault restores the same defaults. Two cases
// differ: an empty contentType is still sent as "type=", because it means removing the header, and
// times is sent from 0 up, because its default is -1.
std::string EncodeFault(const Fault& f) {
  std::string q = "op=" + queryEscape(f.op) + "&key=" + queryEscape(f.key);
  if (f.status) q += "&status=" + std::to_string(f.status);
  if (!f.code.empty()) q += "&code=" + queryEscape(f.code);
  if (!f.body.empty()) q += "&body=" + queryEscape(f.body);
  if (f.reset) q += "&reset=1";
  if (f.delayMs) q += "&delay=" + std::to_string(f.delayMs);
  if (f.redirect) q += "&redirect=" + std::to_string(f.redirect);
  if (f.contentType) q += "&type=" + queryEscape(*f.contentType);
  if (f.flipByte) q += "&flip=1";
  if (f.extraByte) q += "&extra=1";
  if (f.cutBody) q += "&cut=1";
  if (f.times >= 0) q += "&times=" + std::to_string(f.times);
  return q;
}

// The op is taken as it comes; the caller checks it with IsFaultOp.
Fault DecodeFault(const Params& params) {
  Fault f;
  if (const std::string* key = param(params, "key")) f.key = *key;
  f.op = paramText(params, "op");
  f.status = paramInt(params, "status", 0);
  f.code = paramText(params, "code");
  f.body = paramText(params, "body");
  f.reset = paramFlag(params, "reset");
  f.delayMs = paramInt(params, "delay", 0);
  f.redirect = paramInt(params, "redirect", 0);
  if (const std::string* type = param(params, "type")) f.contentType = *type;
  f.flipByte = paramFlag(params, "flip");
  f.extraByte = paramFlag(params, "extra");
  f.cutBody = paramFlag(params, "cut");
  f.times = paramInt(params, "times", -1);
  return f;
}

std::string EncodeObjectQuery(const std::string& key, const Object& o) {
  return EncodeKeyQuery(key) + "&type=" + queryEscape(o.contentType) +
         "&cache=" + queryEscape(o.cacheControl) + "&acl=" + queryEscape(o.acl);
}

Object DecodeObject(const Params& params, std::string body) {
  Object o;
  o.bytes = std::move(body);
  o.contentType = paramText(params, "type");
  o.cacheControl = paramText(params, "cache");
  if (const std::string* acl = param(params, "acl")) o.acl = *acl;
  return o;
}

std::string EncodeKeyQuery(const std::string& key) {
  return "key=" + queryEscape(key);
}

// Every key ends with a newline, so an empty key is an empty line while an empty list is empty
// text.
std::string EncodeKeys(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) out += lineEscape(k) + "\n";
  return out;
}

std::vector<std::string> DecodeKeys(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(lineUnescape(line));
  }
  return out;
}

std::string EncodeLog(const std::vector<LogEntry>& log) {
  std::string out;
  for (const LogEntry& e : log) {
    out += "R\t" + std::to_string(e.seq) + "\t" + lineEscape(e.method) + "\t" +
           lineEscape(e.host) + "\t" + lineEscape(e.path) + "\t" +
           lineEscape(e.query) + "\t" + std::to_string(e.bodyLength) + "\t" +
           std::to_string(e.status) + "\t" + lineEscape(e.requestId) + "\t" +
           lineEscape(e.op) + "\n";
    for (const auto& [k, v] : e.headers) {
      out += "H\t" + lineEscape(k) + "\t" + lineEscape(v) + "\n";
    }
  }
  return out;
}

// An "R" line starts an entry and needs the tag plus nine values; the "H" lines after it add
// headers to that latest entry, in order. Lines of another shape, and headers before the first
// entry, are skipped.
std::vector<LogEntry> DecodeLog(const std::string& text) {
  std::vector<LogEntry> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto f = fields(line);
    if (f[0] == "R" && f.size() == 10) {
      LogEntry r;
      r.seq = std::stoull(f[1]);
      r.method = f[2];
      r.host = f[3];
      r.path = f[4];
      r.query = f[5];
      r.bodyLength = std::stoul(f[6]);
      r.status = std::stoi(f[7]);
      r.requestId = f[8];
      r.op = f[9];
      out.push_back(std::move(r));
    } else if (f[0] == "H" && f.size() == 3 && !out.empty()) {
      out.back().headers.emplace_back(f[1], f[2]);
    }
  }
  return out;
}

}  // namespace emulator
