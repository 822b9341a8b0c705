#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::cos {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes every byte except A-Z a-z 0-9 - _ . ~, with upper-case hex
// ("/" becomes %2F, a space %20).
std::string UrlEncode(std::string_view s);

// The request path of an object key as it goes on the wire: "/" and the key
// with every byte but the unreserved ones and "/" percent-encoded.
std::string ObjectPath(std::string_view key);

// "<start>;<end>" in Unix seconds.
std::string KeyTime(std::int64_t start, std::int64_t end);

// What the signature covers.
struct SignInput {
  std::string method;
  std::string pathname;  // the decoded path: "/" + the raw key
  Pairs query;           // decoded names and values; a bare name has ""
  Pairs headers;         // the headers chosen for signing, values as sent
  std::string keyTime;
};

// Every intermediate of the signature, so that a test can check each step
// against the published examples. The emulator does not use it: it checks
// signatures with code of its own, so that one mistake cannot pass both.
struct Signature {
  std::string signKey;
  std::string urlParamList;
  std::string httpParameters;
  std::string headerList;
  std::string httpHeaders;
  std::string httpString;
  std::string sha1OfHttpString;
  std::string stringToSign;
  std::string signature;
  std::string authorization;  // the value of the Authorization header
};

// The q-sign-algorithm=sha1 request signature of the COS XML API.
Signature Sign(const SignInput& in, std::string_view secretId,
               std::string_view secretKey);

}  // namespace platform::cos
