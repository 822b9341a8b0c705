#pragma once

// The pieces of the MySQL client/server protocol that the front speaks
// itself: packet framing, the v10 greeting, the handshake response, OK and
// ERR packets, and the arithmetic of caching_sha2_password and
// mysql_native_password.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace front {

// Capability flags (the names of MySQL's protocol documentation).
enum : uint32_t {
  LongPassword = 1u << 0,
  FoundRows = 1u << 1,
  LongFlag = 1u << 2,
  ConnectWithDb = 1u << 3,
  NoSchema = 1u << 4,
  Compress = 1u << 5,
  Odbc = 1u << 6,
  LocalFiles = 1u << 7,
  IgnoreSpace = 1u << 8,
  Protocol41 = 1u << 9,
  Interactive = 1u << 10,
  Ssl = 1u << 11,
  IgnoreSigpipe = 1u << 12,
  Transactions = 1u << 13,
  Reserved = 1u << 14,
  SecureConnection = 1u << 15,
  MultiStatements = 1u << 16,
  MultiResults = 1u << 17,
  PsMultiResults = 1u << 18,
  PluginAuth = 1u << 19,
  ConnectAttrs = 1u << 20,
  PluginAuthLenencData = 1u << 21,
  CanHandleExpiredPasswords = 1u << 22,
  SessionTrack = 1u << 23,
  DeprecateEof = 1u << 24,
};

// Reads and writes whole packets on a blocking socket. Reads give up at the
// deadline (a login that stalls is dropped) or when the peer goes.
struct Packet {
  uint8_t seq = 0;
  std::string payload;
};
std::optional<Packet> ReadPacket(int fd,
                                 std::chrono::steady_clock::time_point until);
bool WritePacket(int fd, uint8_t seq, const std::string& payload);

// Little-endian integers and the length-encoded forms.
void PutInt(std::string& out, uint64_t v, int bytes);
void PutLenenc(std::string& out, uint64_t v);
uint64_t GetInt(const std::string& s, size_t at, int bytes);

// "\xff", the error number, "#", the SQL state and the text.
std::string ErrPacket(uint16_t code, const std::string& sqlState,
                      const std::string& text);

// The first packet a server sends.
struct Greeting {
  std::string version;
  uint32_t connectionId = 0;
  std::string nonce;  // 20 bytes
  uint32_t capabilities = 0;
  uint8_t charset = 0;
  uint16_t status = 0;
  std::string plugin;
};
std::string WriteGreeting(const Greeting& g);
std::optional<Greeting> ParseGreeting(const std::string& payload);

// The client's answer to the greeting (HandshakeResponse41).
struct HandshakeResponse {
  uint32_t capabilities = 0;
  uint32_t maxPacket = 0;
  uint8_t charset = 0;
  std::string user;
  std::string auth;
  std::string database;
  bool hasDatabase = false;
  std::string plugin;
};
// nullopt for anything malformed, and for an SSL request (32 bytes only).
std::optional<HandshakeResponse> ParseHandshakeResponse(
    const std::string& payload);
std::string WriteHandshakeResponse(const HandshakeResponse& r);

// A nonce of printable ASCII without "$", as MySQL draws its own.
std::string NewNonce();

std::string Sha256(const std::string& data);
// The client's caching_sha2_password scramble:
// SHA256(pw) XOR SHA256(SHA256(SHA256(pw)) + nonce); "" for no password.
std::string Sha2Scramble(const std::string& password, const std::string& nonce);
// True when scramble proves knowledge of the password whose double SHA-256
// is stored (the server's cache entry).
bool Sha2Matches(const std::string& scramble, const std::string& stored,
                 const std::string& nonce);
// mysql_native_password: SHA1(pw) XOR SHA1(nonce + SHA1(SHA1(pw))).
std::string NativeScramble(const std::string& password,
                           const std::string& nonce);

// Compares in time independent of where the texts differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace front
