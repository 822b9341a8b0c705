#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace emulator {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as the server received it.
struct Received {
  std::string method;
  std::string target;  // request line target: raw path and query
  HeaderList headers;  // names and values as parsed
};

struct Verdict {
  bool ok = false;
  int status = 0;  // the answer when not ok
  std::string code;
  std::string message;
};

// ASCII lower case, for header names and the values compared without case.
std::string LowerCase(std::string s);

// Percent-decoding of a path or a query part ("+" stays "+"); false on a
// malformed escape.
bool PercentDecode(const std::string& in, std::string& out);

// Checks the Authorization header of a signed request by rebuilding the
// string to sign from what was received: the method, the decoded path, the
// parameters named in q-url-param-list and the headers named in
// q-header-list. keys maps a SecretId to its SecretKey; now is Unix seconds.
// Stricter than the service on purpose: host, every x-cos-* header and every
// query parameter must be signed, and a named header must appear exactly once.
Verdict VerifySignature(const Received& r,
                        const std::map<std::string, std::string>& keys,
                        std::int64_t now);

}  // namespace emulator
