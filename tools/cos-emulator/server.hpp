#pragma once

#include "tools/cos-emulator/control.hpp"
#include "tools/cos-emulator/verify.hpp"

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace emulator {

struct Config {
  std::string bucketHost;    // signed API, and anonymous reads
  std::string publicHost;    // anonymous reads only
  std::string publicPrefix;  // path in front of the key on the public host
  std::string redirectHost;  // where injected redirects point
  // The application's own web host, which served the avatars before the
  // move: plain files by path, anonymous GET only.
  std::string siteHost;
  std::map<std::string, std::string> keys;  // SecretId -> SecretKey
  // Seconds its clock runs ahead of the host's, as a server's clock may.
  std::int64_t clockOffset = 0;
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
  // One request on the TLS side, once its operation and key are known.
  struct Call {
    const httplib::Request& req;
    httplib::Response& res;
    std::string requestId;
    std::string rawPath;
    std::string pathname;  // decoded
    std::string key;
    std::string op;
  };

  void handle(const httplib::Request& req, httplib::Response& res,
              std::uint64_t seq, const std::string& requestId);
  // Works out the operation and key of the request; false when it names
  // none and has been answered with an error (c.op: what to log).
  bool route(Call& c);
  // The operations, each on the bucket under the lock.
  void getObject(Call& c);
  void putObject(Call& c);
  void putAcl(Call& c);
  void getSiteFile(Call& c);
  // Runs the operation under the fault, if any: waits, answers in its place,
  // or lets it answer and then spoils a 200 answer. Returns the status to
  // log (0 when the connection was reset instead).
  int withFault(const std::optional<Fault>& fault, Call& c,
                const std::function<void()>& operation);
  void answerError(httplib::Response& res, int status, const std::string& code,
                   const std::string& message, const std::string& resource,
                   const std::string& requestId);
  std::optional<Fault> takeFault(const std::string& op, const std::string& key);
  std::string newRequestId();
  void finish(std::uint64_t seq, const std::string& op, int status);

  Config config_;
  std::mutex mu_;
  std::map<std::string, Object> objects_;
  std::map<std::string, Object> siteFiles_;  // by path
  std::vector<LogEntry> log_;
  std::vector<Fault> faults_;
  bool bucketPublic_ = false;
  std::uint64_t seq_ = 0;
};

}  // namespace emulator
