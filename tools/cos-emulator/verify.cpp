/*
 * Decides whether a received request is properly signed by rebuilding the signed text from the raw
 * request line and headers and comparing HMACs. VerifySignature returns at the first check that
 * fails: the Authorization fields and key first, then the time windows, the parameters, the
 * headers and last the signature itself. Names and values are decoded and escaped again into one
 * canonical form, so different escapes of the same text give the same signature. No state is kept
 * between calls; keys and time come in as arguments and the outcome goes back as a Verdict.
 */
#include "tools/cos-emulator/verify.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace emulator {
namespace {

// Written apart from the client's signer on purpose: a shared mistake would
// otherwise pass unnoticed.

std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0x0f];
  }
  return out;
}

// Gives the MAC as lower-case hex text, not raw bytes. VerifySignature uses that text as the key
// of its second HMAC, so a change of format here would change the signature.
std::string hmacSha1Hex(const std::string& key, const std::string& msg) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out,
       &len);
  return hex(out, len);
}

std::string sha1Hex(const std::string& msg) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out);
  return hex(out, sizeof out);
}

// Escapes each byte other than letters, digits and "-_.~" as upper-case %XX: a space becomes %20,
// "/" becomes %2F. The loop variable is unsigned so that bytes from 0x80 up are valid for isalnum
// and print as two digits.
std::string cosEncode(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Keeps empty parts: "a;;b" gives "a", "" and "b". Empty input gives no parts at all, so an empty
// q-url-param-list names no parameter instead of one with an empty name.
std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

Verdict refuse(int status, std::string code, std::string message) {
  return Verdict{false, status, std::move(code), std::move(message)};
}

// Reads "start;end" in seconds; equal ends are accepted. The outputs may already be set when a
// reversed window makes it return false.
bool parseWindow(const std::string& s, std::int64_t& start, std::int64_t& end) {
  size_t semi = s.find(';');
  if (semi == std::string::npos || semi == 0 || semi + 1 == s.size()) {
    return false;
  }
  auto digits = [](const std::string& t) {
    // At most 18 digits fit in 64 bits, so stoll cannot overflow; signs and spaces, which stoll
    // would take, are refused here.
    return !t.empty() && t.size() < 19 &&
           std::all_of(t.begin(), t.end(),
                       [](unsigned char c) { return std::isdigit(c); });
  };
  std::string a = s.substr(0, semi), b = s.substr(semi + 1);
  if (!digits(a) || !digits(b)) return false;
  start = std::stoll(a);
  end = std::stoll(b);
  return start <= end;
}

}  // namespace

std::string LowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return s;
}

// in and out must be different strings, since out is cleared first. After a failure out holds what
// was decoded up to the bad escape.
bool PercentDecode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Both digits must exist and be hex before stoi sees them: "%41" gives "A", while "%4" at the
    // end and "%+1" are refused.
    if (i + 2 >= in.size() ||
        !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      return false;
    }
    out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return true;
}

Verdict VerifySignature(const Received& r,
                        const std::map<std::string, std::string>& keys,
                        std::int64_t now) {
  std::vector<const std::string*> auths;
  // Header names may repeat and differ in case, so all of them are looked at; two Authorization
  // headers are refused rather than one being picked.
  for (const auto& [name, value] : r.headers) {
    if (LowerCase(name) == "authorization") auths.push_back(&value);
  }
  if (auths.size() != 1) {
    return refuse(403, "AccessDenied",
                  "Exactly one Authorization header needed.");
  }
  std::map<std::string, std::string> fields;
  for (const std::string& part : splitOn(*auths[0], '&')) {
    // Splits at the first "=", so a later one stays in the value.
    size_t eq = part.find('=');
    if (eq == std::string::npos) {
      return refuse(403, "AccessDenied", "Malformed Authorization field.");
    }
    if (!fields.emplace(part.substr(0, eq), part.substr(eq + 1)).second) {
      return refuse(403, "AccessDenied", "Repeated Authorization field.");
    }
  }
  // Once this loop has passed, the fields[...] lookups below find existing entries. Additional
  // fields are let through.
  for (const char* need :
       {"q-sign-algorithm", "q-ak", "q-sign-time", "q-key-time",
        "q-header-list", "q-url-param-list", "q-signature"}) {
    if (!fields.count(need)) {
      return refuse(403, "AccessDenied", std::string("Missing ") + need + ".");
    }
  }
  if (fields["q-sign-algorithm"] != "sha1") {
    return refuse(403, "AccessDenied", "Unsupported q-sign-algorithm.");
  }
  auto key = keys.find(fields["q-ak"]);
  if (key == keys.end()) {
    return refuse(403, "InvalidAccessKeyId",
                  "The access key Id format you provided is invalid.");
  }
  std::int64_t start = 0, end = 0, keyStart = 0, keyEnd = 0;
  if (!parseWindow(fields["q-sign-time"], start, end) ||
      !parseWindow(fields["q-key-time"], keyStart, keyEnd)) {
    return refuse(403, "AccessDenied", "Malformed q-sign-time or q-key-time.");
  }
  // The end second itself still counts: with an end of 1000, a request at 1000 passes and one at
  // 1001 has expired.
  if (now > end || now > keyEnd) {
    return refuse(403, "AccessDenied", "Request has expired");
  }
  // Allows for a client clock that runs ahead: at 1000, a start of 1300 is accepted and 1301 is
  // refused.
  constexpr std::int64_t Skew = 300;
  if (start > now + Skew || keyStart > now + Skew) {
    return refuse(403, "RequestTimeTooSkewed",
                  "The difference between the request time and the server's "
                  "time is too large.");
  }

  // The path and the query parameters, decoded from the request line.
  std::string rawPath = r.target, rawQuery;
  if (size_t q = r.target.find('?'); q != std::string::npos) {
    rawPath = r.target.substr(0, q);
    rawQuery = r.target.substr(q + 1);
  }
  std::string pathname;
  if (!PercentDecode(rawPath, pathname)) {
    return refuse(400, "InvalidURI", "Couldn't parse the specified URI.");
  }
  std::vector<std::pair<std::string, std::string>>
      params;  // encoded name, encoded value
  for (const std::string& part : splitOn(rawQuery, '&')) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string name, value;
    // Without "=", substr(0, npos) takes the whole part as the name and the value is empty, so
    // "acl" and "acl=" are signed alike.
    if (!PercentDecode(part.substr(0, eq), name) ||
        !PercentDecode(eq == std::string::npos ? "" : part.substr(eq + 1),
                       value)) {
      return refuse(400, "InvalidURI", "Couldn't parse the specified URI.");
    }
    // Names are lower-cased after escaping, so their escapes end up lower-case too ("%2f"), while
    // those in values stay upper-case ("%2F"). q-url-param-list must use this form of the name, as
    // the comparison below is exact.
    params.emplace_back(LowerCase(cosEncode(name)), cosEncode(value));
  }

  std::set<std::string> signedParams;
  std::vector<std::pair<std::string, std::string>> paramPairs;
  for (const std::string& name : splitOn(fields["q-url-param-list"], ';')) {
    if (!signedParams.insert(name).second) {
      return refuse(403, "SignatureDoesNotMatch",
                    "Repeated name in q-url-param-list.");
    }
    int found = 0;
    for (const auto& [n, v] : params) {
      if (n == name) {
        paramPairs.emplace_back(n, v);
        ++found;
      }
    }
    // The count catches both cases: 0 for a listed name that was not sent, 2 or more for one sent
    // repeatedly.
    if (found != 1) {
      return refuse(403, "SignatureDoesNotMatch",
                    "A parameter of q-url-param-list is missing or repeated.");
    }
  }
  // The loop above went from the list to the request; this one goes back and finds parameters that
  // were sent but not listed.
  for (const auto& [n, v] : params) {
    if (!signedParams.count(n)) {
      return refuse(403, "SignatureDoesNotMatch",
                    "Every query parameter must be signed here.");
    }
  }

  std::set<std::string> signedHeaders;
  std::vector<std::pair<std::string, std::string>> headerPairs;
  for (const std::string& name : splitOn(fields["q-header-list"], ';')) {
    if (!signedHeaders.insert(name).second) {
      return refuse(403, "SignatureDoesNotMatch",
                    "Repeated name in q-header-list.");
    }
    int found = 0;
    for (const auto& [n, v] : r.headers) {
      // The received name is brought to the form used in the list; the list entry itself must
      // already be lower-case. Values are escaped but keep their case.
      if (LowerCase(cosEncode(n)) == name) {
        headerPairs.emplace_back(name, cosEncode(v));
        ++found;
      }
    }
    if (found != 1) {
      return refuse(403, "SignatureDoesNotMatch",
                    "A header of q-header-list is missing or repeated.");
    }
  }
  if (!signedHeaders.count("host")) {
    return refuse(403, "SignatureDoesNotMatch", "Host must be signed here.");
  }
  for (const auto& [n, v] : r.headers) {
    std::string low = LowerCase(n);
    if (low.rfind("x-cos-", 0) == 0 && !signedHeaders.count(low)) {
      return refuse(403, "SignatureDoesNotMatch",
                    "Every x-cos-* header must be signed here.");
    }
  }

  // Sorts its own copy by name, so the order of the query, the headers or the lists has no effect:
  // b=2 and a=1 give "a=1&b=2".
  auto join = [](std::vector<std::pair<std::string, std::string>> kv) {
    std::sort(kv.begin(), kv.end());
    std::string out;
    for (const auto& [k, v] : kv) out += (out.empty() ? "" : "&") + k + "=" + v;
    return out;
  };
  // An empty parameter list still leaves its line: a GET of /a.txt that signs only host h gives
  // "get\n/a.txt\n\nhost=h\n".
  std::string httpString = LowerCase(r.method) + "\n" + pathname + "\n" +
                           join(paramPairs) + "\n" + join(headerPairs) + "\n";
  std::string stringToSign =
      "sha1\n" + fields["q-sign-time"] + "\n" + sha1Hex(httpString) + "\n";
  // The time fields go in as the text received, not as the parsed numbers, so even a leading zero
  // counts. The secret key signs only q-key-time; the resulting hex text then signs the request.
  std::string signKey = hmacSha1Hex(key->second, fields["q-key-time"]);
  std::string expected = hmacSha1Hex(signKey, stringToSign);
  const std::string& given = fields["q-signature"];
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its run time does not depend on where they differ. Upper-case hex does not match.
  if (given.size() != expected.size() ||
      CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return refuse(403, "SignatureDoesNotMatch",
                  "The request signature we calculated does not match the "
                  "signature you provided.");
  }
  return Verdict{true, 200, "", ""};
}

}  // namespace emulator
