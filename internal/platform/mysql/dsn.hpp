#pragma once

#include "platform/error/error.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::mysql {

// A parsed data source name, in the form
// [user[:password]@][net[(addr)]]/dbname[?param=value&...].
struct Dsn {
  std::string user;
  std::string password;
  std::string net;   // "tcp" when absent
  std::string addr;  // "127.0.0.1:3306" when absent; ":3306" added when no port
  std::string dbname;
  // Parameters other than the typed ones below, by name, as given. ParseDsn
  // refuses any parameter it does not know, so it leaves this empty;
  // FormatDsn writes whatever it holds.
  std::map<std::string, std::string> params;

  std::string charset;
  std::string collation;
  std::string tls;  // "", "true", "false", "skip-verify", "preferred"
  std::string timeout, readTimeout, writeTimeout, loc;
  // The three durations above as ParseDsn read them from their text, which
  // FormatDsn writes back; nullopt while the text is empty. A Dsn filled in
  // by hand sets both, as the connector takes only these.
  std::optional<std::chrono::nanoseconds> timeoutValue, readTimeoutValue,
      writeTimeoutValue;
  bool parseTime = false;
  bool allowNativePasswords = true;
  bool allowCleartextPasswords = false;
  // The full caching_sha2_password login over plain TCP: the path of a PEM
  // file holding the server's RSA public key (pinned), or leave to take the
  // key the server sends. Neither: that login is refused.
  std::string serverPubKey;
  bool allowPublicKeyRetrieval = false;
  bool clientFoundRows = false;
  bool interpolateParams = false;
  bool rejectReadOnly = false;
  int64_t maxAllowedPacket = 64 << 20;

  friend bool operator==(const Dsn&, const Dsn&) = default;
};

// Parses a DSN; the error's text never holds any part of it.
error::Result<Dsn> ParseDsn(std::string_view text);
// Writes a DSN back into text that ParseDsn reads as the same value (a user
// name with ":" cannot be written).
std::string FormatDsn(const Dsn& dsn);
// Parses a duration in the DSN's form: an optional sign, then one or more
// decimal numbers with a unit each ("30s", "1.5h", "1m30s", "500ms"; units
// ns, us, µs, ms, s, m, h), or "0". The error holds no part of the text.
error::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// A TCP address split at its last colon: "host:port", or "[host]:port" for
// an IPv6 host, whose brackets are left out of host. The port is the text
// after the colon, not checked here, and may be empty. Returns nullopt for an
// address without a port, a bare IPv6 address or stray brackets.
struct HostPort {
  std::string_view host;
  std::string_view port;
};
std::optional<HostPort> SplitHostPort(std::string_view addr);

}  // namespace platform::mysql
