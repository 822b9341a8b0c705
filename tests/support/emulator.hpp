#pragma once

#include "tests/fakes/files.hpp"
#include "tests/support/process.hpp"
#include "tools/cos-emulator/control.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

// Test credentials the emulator accepts unless told otherwise.
inline constexpr const char* EmulatorSecretId =
    "AKIDemulatorTestOnly000000000000000A";
inline constexpr const char* EmulatorSecretKey =
    "emulatorTestOnlySecretKey0123456";

struct EmulatorOptions {
  std::string secretId = EmulatorSecretId;
  std::string secretKey = EmulatorSecretKey;
  // 443 inside the sandbox, where the test names resolve to loopback;
  // another port puts ":port" in every URL and Host header.
  int port = 443;
  // Seconds the emulator's clock (its Date headers and the signatures it
  // accepts) runs ahead of this host's; negative: behind.
  long clockOffset = 0;
  // Path on the public host in front of every key ("" or "/p/a/t/h").
  std::string publicPrefix;
  // The TLS certificate and key (PEM) it presents; empty: the sandbox's
  // trusted pair for the test names.
  std::string cert;
  std::string key;
};

// What the control port reports and takes, in the emulator's own encoding.
using StoredObject = emulator::Object;
using LoggedRequest = emulator::LogEntry;
using Fault = emulator::Fault;

// The COS emulator (tools/cos-emulator) running as a child process on the
// sandbox's bucket and public host names, with its control port on loopback.
// Starting waits until it listens; the destructor kills it.
class Emulator {
 public:
  explicit Emulator(EmulatorOptions options = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  const EmulatorOptions& options() const { return options_; }
  // "https://<bucket host>[:port]", the endpoint of the signed API.
  std::string bucketUrl() const;
  // "https://<public host>[:port]<prefix>", the public base URL.
  std::string publicBase() const;
  std::string publicUrl(const std::string& key) const;

  // Empties the bucket, the log and the faults; the bucket is private again.
  void reset();
  void seed(const std::string& key, const std::string& bytes,
            const std::string& contentType, bool publicRead,
            const std::string& cacheControl = "");
  // A file the application's own web host (LegacyHost) serves at path
  // ("/uploads/x.png"); the site is empty until seeded.
  void seedSite(const std::string& path, const std::string& bytes,
                const std::string& contentType);
  std::optional<StoredObject> object(const std::string& key) const;
  std::vector<std::string> keys() const;
  std::vector<LoggedRequest> log() const;
  void clearLog();
  void fault(const Fault& f);
  void clearFaults();
  // Anonymous reads of objects whose ACL is "default" follow this switch.
  void setBucketPublic(bool on);

  // Requests of the log for one operation, in order.
  std::vector<LoggedRequest> requests(const std::string& op) const;
  // True when any request reached the redirect target host.
  bool redirectTargetRequested() const;

 private:
  struct Answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  Answer call(const std::string& method, const std::string& target,
              const std::string& body = "") const;

  EmulatorOptions options_;
  fakes::TempDir dir_;
  std::unique_ptr<Background> process_;
  int adminPort_ = 0;
};

}  // namespace support
