/*
 * Starts the emulator binary as a child process and drives it over a plain HTTP control port. The
 * constructor turns the options into arguments, then polls a ready file to learn that port, on
 * which the control requests depend. call() opens a new connection for each request and parses the
 * answer; the seeding, inspection and fault methods wrap it, using the emulator's own encoding
 * functions. The URL helpers work from the options alone and send nothing.
 */
#include "tests/support/emulator.hpp"

#include "tests/support/loopback.hpp"
#include "tests/support/sandbox.hpp"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace support {
namespace {

constexpr const char* RedirectHost = "redirect-target.sorane.test";

// Leaves out 443, the https default, so URLs stay in their usual short form; 8443 gives ":8443".
std::string suffixPort(int port) {
  return port == 443 ? "" : ":" + std::to_string(port);
}

}  // namespace

Emulator::Emulator(EmulatorOptions options) : options_(std::move(options)) {
  // Both files sit in this instance's own new directory, so a ready file left by another run
  // cannot be mistaken for this one's.
  const std::string ready = dir_.path() + "/ready";
  const std::string logPath = dir_.path() + "/emulator.log";
  const std::string cert =
      options_.cert.empty() ? SandboxTlsCert() : options_.cert;
  const std::string key = options_.key.empty() ? SandboxTlsKey() : options_.key;
  // The control address asks for port 0, which lets the system choose a free port; the number
  // comes back through the ready file. The main listener uses the fixed port from the options,
  // because the URLs are built from it.
  std::vector<std::string> argv{COS_EMULATOR_BINARY,
                                "--cert",
                                cert,
                                "--key",
                                key,
                                "--secret-id",
                                options_.secretId,
                                "--secret-key",
                                options_.secretKey,
                                "--bucket-host",
                                BucketHost,
                                "--public-host",
                                PublicHost,
                                "--redirect-host",
                                RedirectHost,
                                "--site-host",
                                LegacyHost,
                                "--listen",
                                "127.0.0.1:" + std::to_string(options_.port),
                                "--admin",
                                "127.0.0.1:0",
                                "--ready-file",
                                ready};
  if (options_.clockOffset != 0) {
    argv.push_back("--clock-offset");
    argv.push_back(std::to_string(options_.clockOffset));
  }
  if (!options_.publicPrefix.empty()) {
    argv.push_back("--public-prefix");
    argv.push_back(options_.publicPrefix);
  }
  process_ = std::make_unique<Background>(
      argv, std::map<std::string, std::string>{}, logPath);
  // The steady clock keeps the ten-second limit unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::string port = fakes::ReadFile(ready);
    if (!port.empty()) {
      adminPort_ = std::stoi(port);
      break;
    }
    if (process_->wait(0) != -1 ||
        std::chrono::steady_clock::now() > deadline) {
      // Throwing here destroys the members already built, the temporary directory among them, so
      // the log's text is copied into the message first.
      throw std::runtime_error("cos-emulator did not start: " +
                               fakes::ReadFile(logPath));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Members go in reverse order of declaration: process_ before dir_, so the child is dealt with
// before the directory holding its log is removed.
Emulator::~Emulator() = default;

std::string Emulator::bucketUrl() const {
  return std::string("https://") + BucketHost + suffixPort(options_.port);
}

std::string Emulator::publicBase() const {
  return std::string("https://") + PublicHost + suffixPort(options_.port) +
         options_.publicPrefix;
}

std::string Emulator::publicUrl(const std::string& key) const {
  return publicBase() + "/" + key;
}

// Asks for "Connection: close" and reads until the stream ends, so the answer's body needs no
// length or chunk handling. Content-Length counts the bytes of body, which may therefore be
// binary.
Emulator::Answer Emulator::call(const std::string& method,
                                const std::string& target,
                                const std::string& body) const {
  int fd = ConnectLoopback(adminPort_);
  if (fd < 0) throw std::runtime_error("emulator control: connect");
  std::string req =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
      "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  if (!SendAll(fd, req.data(), req.size())) {
    close(fd);
    throw std::runtime_error("emulator control: send");
  }
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A signal may interrupt recv before data arrives; that is no end of stream, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  close(fd);

  Answer a;
  size_t end = raw.find("\r\n\r\n");
  // The parsing below relies on this check: the status starts at offset 9, right after "HTTP/1.1
  // ", so "HTTP/1.1 404 Not Found" gives 404.
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) {
    throw std::runtime_error("emulator control: bad answer");
  }
  a.status = std::stoi(raw.substr(9, 3));
  std::istringstream head(raw.substr(0, end));
  std::string line;
  // Drops the status line, which is already parsed, so that the loop sees header lines only.
  std::getline(head, line);
  while (std::getline(head, line)) {
    // getline splits at the line feed and leaves the carriage return, which would otherwise end up
    // in the header's value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // For "Content-Type: image/png" the colon is at 12 and the value starts at 14. A header with
    // nothing but spaces after the colon is kept with an empty value.
    size_t v = line.find_first_not_of(' ', colon + 1);
    a.headers.emplace_back(line.substr(0, colon),
                           v == std::string::npos ? "" : line.substr(v));
  }
  a.body = raw.substr(end + 4);
  return a;
}

void Emulator::reset() { call("POST", "/reset"); }

void Emulator::seed(const std::string& key, const std::string& bytes,
                    const std::string& contentType, bool publicRead,
                    const std::string& cacheControl) {
  StoredObject o;
  o.contentType = contentType;
  o.cacheControl = cacheControl;
  // An object that is not public gets "default" rather than a private ACL, so setBucketPublic()
  // still decides whether it can be read anonymously.
  o.acl = publicRead ? "public-read" : "default";
  // Key and metadata travel in the query, which leaves the request body to the object's bytes
  // alone.
  auto a = call("PUT", "/object?" + emulator::EncodeObjectQuery(key, o), bytes);
  if (a.status != 200) throw std::runtime_error("emulator control: seed");
}

void Emulator::seedSite(const std::string& path, const std::string& bytes,
                        const std::string& contentType) {
  StoredObject o;
  o.contentType = contentType;
  auto a = call("PUT", "/site?" + emulator::EncodeObjectQuery(path, o), bytes);
  if (a.status != 200) throw std::runtime_error("emulator control: site");
}

std::optional<StoredObject> Emulator::object(const std::string& key) const {
  auto a = call("GET", "/object?" + emulator::EncodeKeyQuery(key));
  // Only a 404 means that the object is absent; an empty object still comes back as a value with
  // empty bytes.
  if (a.status == 404) return std::nullopt;
  StoredObject o;
  o.bytes = a.body;
  for (const auto& [k, v] : a.headers) {
    // HTTP header names ignore case, so the comparison does too. A field whose header is missing
    // keeps its default.
    if (strcasecmp(k.c_str(), emulator::ObjectTypeHeader) == 0) {
      o.contentType = v;
    }
    if (strcasecmp(k.c_str(), emulator::ObjectCacheHeader) == 0) {
      o.cacheControl = v;
    }
    if (strcasecmp(k.c_str(), emulator::ObjectAclHeader) == 0) o.acl = v;
  }
  return o;
}

std::vector<std::string> Emulator::keys() const {
  return emulator::DecodeKeys(call("GET", "/keys").body);
}

std::vector<LoggedRequest> Emulator::log() const {
  return emulator::DecodeLog(call("GET", "/log").body);
}

void Emulator::clearLog() { call("DELETE", "/log"); }

void Emulator::fault(const Fault& f) {
  if (call("POST", "/fault?" + emulator::EncodeFault(f)).status != 200) {
    throw std::runtime_error("emulator control: fault refused");
  }
}

void Emulator::clearFaults() { call("DELETE", "/faults"); }

void Emulator::setBucketPublic(bool on) {
  call("PUT", std::string("/bucket-public?on=") + (on ? "1" : "0"));
}

// Fetches the whole log anew on each call and filters it here, so the result is a snapshot that
// later requests do not change.
std::vector<LoggedRequest> Emulator::requests(const std::string& op) const {
  std::vector<LoggedRequest> out;
  for (auto& r : log()) {
    if (r.op == op) out.push_back(r);
  }
  return out;
}

bool Emulator::redirectTargetRequested() const {
  for (const auto& r : log()) {
    // rfind from position 0 tests for a prefix, so a Host value with a port after the name, such
    // as ":8443", matches as well.
    if (r.host.rfind(RedirectHost, 0) == 0) return true;
  }
  return false;
}

}  // namespace support
