#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/cos-emulator/verify.hpp"

namespace emulator {

struct Config {
  std::string bucketHost;    // signed API, and anonymous reads
  std::string publicHost;    // anonymous reads only
  std::string publicPrefix;  // path in front of the key on the public host
  std::string redirectHost;  // where injected redirects point
  std::map<std::string, std::string> keys;  // SecretId -> SecretKey
};

struct Object {
  std::string bytes;
  std::string contentType;
  std::string cacheControl;
  std::string acl = "default";  // "default", "private", "public-read"
};

// One injected misbehaviour for requests of one operation on one key ("*":
// any key). Operations: "lookup" (signed GET), "put", "acl", "public"
// (anonymous GET on either host).
struct Fault {
  std::string key = "*";
  std::string op;
  int status = 0;           // answer with this status...
  std::string code;         // ...and this error document (none when empty)
  std::string body;         // ...or this plain body
  bool reset = false;       // drop the connection with a TCP reset
  int delayMs = 0;          // wait before answering
  int redirect = 0;         // answer with this 3xx to the redirect host
  bool setType = false;     // replace the Content-Type of the answer...
  std::string contentType;  // ...with this, or remove it when empty
  bool flipByte = false;    // change the body's last byte
  bool extraByte = false;   // append one byte to the body
  bool cutBody = false;     // a 200 answer: headers and half the body, then
                            // a TCP reset
  int times = -1;           // how many requests it applies to; -1: all
};

struct LogEntry {
  std::uint64_t seq = 0;
  std::string method, host, path, query, op, requestId;
  HeaderList headers;
  size_t bodyLength = 0;
  int status = 0;  // 0 while the answer is pending or when none was sent
};

// The bucket, the request log and the faults; every method is thread-safe.
class Emulator {
 public:
  explicit Emulator(Config config) : config_(std::move(config)) {}

  // The TLS side.
  void serve(const httplib::Request& req, httplib::Response& res);
  // The plain-HTTP control side on loopback.
  void admin(const httplib::Request& req, httplib::Response& res);

 private:
  void handle(const httplib::Request& req, httplib::Response& res,
              std::uint64_t seq);
  void answerError(httplib::Response& res, int status, const std::string& code,
                   const std::string& message, const std::string& resource,
                   const std::string& requestId);
  std::optional<Fault> takeFault(const std::string& op, const std::string& key);
  std::string newRequestId();

  Config config_;
  std::mutex mu_;
  std::map<std::string, Object> objects_;
  std::vector<LogEntry> log_;
  std::vector<Fault> faults_;
  bool bucketPublic_ = false;
  std::uint64_t seq_ = 0;
};

}  // namespace emulator
