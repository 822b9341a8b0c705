/*
 * Computes the COS request signature from a decoded request. Sign() puts the query and the headers
 * into canonical form, hashes them together with the method and path, and signs that hash with a
 * key derived from the secret and the time window. UrlEncode() serves the canonical form, while
 * ObjectPath() builds the path for the wire, which is not the path that is signed.
 */
#include "platform/cos/signature.hpp"

#include "platform/crypto/crypto.hpp"

#include <algorithm>
#include <cctype>

namespace platform::cos {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
}

std::string encode(std::string_view s, bool keepSlash) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Bytes above 0x7F would be negative where char is signed and would give a bad index into hex;
    // as unsigned, 0xE5 splits into 14 and 5, "%E5".
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || (keepSlash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// Names encoded and lower-cased, values encoded, sorted by name: the
// "k=v&..." form and the ";"-joined name list.
std::pair<std::string, std::string> canonical(const Pairs& in) {
  Pairs enc;
  enc.reserve(in.size());
  for (const auto& [k, v] : in) {
    // Names are lower-cased after encoding, so the hex digits of their escapes become lower case
    // too; values keep upper case.
    enc.emplace_back(lower(UrlEncode(k)), UrlEncode(v));
  }
  // Sorting must follow the lower-casing, or "Host" would sort before "cache-control".
  std::sort(enc.begin(), enc.end());
  std::string joined, names;
  for (const auto& [k, v] : enc) {
    if (!names.empty()) {
      joined += '&';
      names += ';';
    }
    joined += k + "=" + v;
    names += k;
  }
  return {joined, names};
}

}  // namespace

std::string UrlEncode(std::string_view s) { return encode(s, false); }

std::string ObjectPath(std::string_view key) { return "/" + encode(key, true); }

std::string KeyTime(std::int64_t start, std::int64_t end) {
  return std::to_string(start) + ";" + std::to_string(end);
}

Signature Sign(const SignInput& in, std::string_view secretId,
               std::string_view secretKey) {
  using crypto::Hex;
  Signature s;
  s.signKey = Hex(crypto::HmacSha1(secretKey, in.keyTime));
  std::tie(s.httpParameters, s.urlParamList) = canonical(in.query);
  std::tie(s.httpHeaders, s.headerList) = canonical(in.headers);
  // The pathname goes in unescaped. Empty parameters or headers still leave their line break, so
  // the text has four lines in each case.
  s.httpString = lower(in.method) + "\n" + in.pathname + "\n" +
                 s.httpParameters + "\n" + s.httpHeaders + "\n";
  s.sha1OfHttpString = Hex(crypto::Sha1(s.httpString));
  s.stringToSign = "sha1\n" + in.keyTime + "\n" + s.sha1OfHttpString + "\n";
  // The key is the hex text of SignKey, not its raw bytes.
  s.signature = Hex(crypto::HmacSha1(s.signKey, s.stringToSign));
  s.authorization = "q-sign-algorithm=sha1&q-ak=" + std::string(secretId) +
                    "&q-sign-time=" + in.keyTime + "&q-key-time=" + in.keyTime +
                    "&q-header-list=" + s.headerList +
                    "&q-url-param-list=" + s.urlParamList +
                    "&q-signature=" + s.signature;
  return s;
}

}  // namespace platform::cos
