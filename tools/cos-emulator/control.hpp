#pragma once

// What the emulator and its test clients say to each other over the control
// port: objects, faults and the request log, encoded on one side and decoded
// on the other by the same code, so that the two cannot drift apart.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace emulator {

struct Object {
  std::string bytes;
  std::string contentType;
  std::string cacheControl;
  std::string acl = "default";  // "default", "private", "public-read"
};

// One injected misbehaviour for requests of one operation on one key ("*":
// any key). Operations: "lookup" (signed GET), "put", "acl", "public"
// (anonymous GET on either host), "site" (GET on the site host; the key is
// the path).
struct Fault {
  std::string key = "*";
  std::string op;
  int status = 0;      // answer with this status and...
  std::string code;    // ...this error document, or...
  std::string body;    // ...this plain body (empty: none)
  bool reset = false;  // drop the connection with a TCP reset
  int delayMs = 0;     // wait before answering
  int redirect = 0;    // answer with this 3xx to the redirect host
  std::optional<std::string> contentType;  // replace; "" removes the header
  bool flipByte = false;                   // last byte of a 200 body changed
  bool extraByte = false;                  // one byte appended to a 200 body
  bool cutBody = false;  // a 200 answer: headers and half the body, then a
                         // TCP reset
  int times = -1;        // how many requests it applies to; -1: all
};

struct LogEntry {
  std::uint64_t seq = 0;
  std::string method;
  std::string host;
  std::string path;   // raw, as on the request line
  std::string query;  // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t bodyLength = 0;
  int status = 0;  // 0: no answer (a reset, or still pending)
  std::string requestId;
  // "lookup", "put", "acl", "public", "site", "signature" (refused before
  // the operation), "redirect-target", or "" for anything else.
  std::string op;

  // First value of the named header (case-insensitive), or nullopt.
  std::optional<std::string> header(const std::string& name) const;
};

// Decoded query parameters of a control request, as the HTTP server hands
// them over.
using Params = std::multimap<std::string, std::string>;

// The operations a fault can name.
bool IsFaultOp(const std::string& op);

// The query (without "?") of POST /fault, and its reading on the server; a
// missing key means any key.
std::string EncodeFault(const Fault& f);
Fault DecodeFault(const Params& params);

// The query of PUT /object for key (the bytes travel as the body), and its
// reading; a missing acl means "default".
std::string EncodeObjectQuery(const std::string& key, const Object& o);
Object DecodeObject(const Params& params, std::string body);

// Headers of the answer to GET /object that carry what the body does not.
inline constexpr const char* ObjectTypeHeader = "X-Object-Content-Type";
inline constexpr const char* ObjectCacheHeader = "X-Object-Cache-Control";
inline constexpr const char* ObjectAclHeader = "X-Object-Acl";

// The query of the control requests that name only a key.
std::string EncodeKeyQuery(const std::string& key);

// GET /keys: one key a line.
std::string EncodeKeys(const std::vector<std::string>& keys);
std::vector<std::string> DecodeKeys(const std::string& text);

// GET /log: one tab-separated line a request, then one a header.
std::string EncodeLog(const std::vector<LogEntry>& log);
std::vector<LogEntry> DecodeLog(const std::string& text);

}  // namespace emulator
