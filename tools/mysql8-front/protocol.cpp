/*
 * Frames MySQL packets on a socket, converts the login messages between bytes and structs, and
 * computes the password hashes a login needs. A packet is a three-byte length, a sequence byte and
 * the payload; the parsers and writers deal with the payload alone. They go through it field by
 * field with a moving position, so the order of their statements is the wire layout. Nothing is
 * remembered between calls: the caller carries the sequence numbers and the nonce from one step of
 * the login to the next.
 */
#include "tools/mysql8-front/protocol.hpp"

#include "tests/support/loopback.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace front {
namespace {

// The deadline covers the whole read, so a peer that sends byte by byte cannot stretch it. False
// stands for a timeout, an error or a closed connection alike; bytes already taken are lost, so
// the stream cannot be picked up again afterwards.
bool readExact(int fd, char* out, size_t size,
               std::chrono::steady_clock::time_point until) {
  while (size > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
    // Less than a whole millisecond counts as expired. A negative value must not reach poll, which
    // would wait without limit.
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    ssize_t got = ::recv(fd, out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

std::string digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The result has the length of a. Applying the same b twice gives a back, which Sha2Matches relies
// on.
std::string xorBytes(const std::string& a, const std::string& b) {
  std::string out = a;
  for (size_t i = 0; i < out.size() && i < b.size(); ++i) out[i] ^= b[i];
  return out;
}

// A NUL-terminated string from at; at moves past the NUL.
std::optional<std::string> getCString(const std::string& s, size_t& at) {
  size_t end = s.find('\0', at);
  if (end == std::string::npos) return std::nullopt;
  std::string v = s.substr(at, end - at);
  at = end + 1;
  return v;
}

// A first byte below 0xfb is the value itself; 0xfc, 0xfd and 0xfe announce 2, 3 or 8 bytes, so fc
// 2c 01 is 300. The position moves only on success.
std::optional<uint64_t> getLenenc(const std::string& s, size_t& at) {
  if (at >= s.size()) return std::nullopt;
  auto first = static_cast<uint8_t>(s[at]);
  int bytes = first < 0xfb ? 0 : first == 0xfc ? 2 : first == 0xfd ? 3 : 8;
  // These two first bytes are no lengths, and bytes came out as 8 for them above, so they have to
  // be refused before it is used.
  if (first == 0xfb || first == 0xff) return std::nullopt;
  if (bytes == 0) {
    ++at;
    return first;
  }
  if (at + 1 + static_cast<size_t>(bytes) > s.size()) return std::nullopt;
  uint64_t v = GetInt(s, at + 1, bytes);
  at += 1 + static_cast<size_t>(bytes);
  return v;
}

}  // namespace

std::optional<Packet> ReadPacket(int fd,
                                 std::chrono::steady_clock::time_point until) {
  char head[4];
  if (!readExact(fd, head, 4, until)) return std::nullopt;
  // Low byte first: 05 01 00 is 261. Without the casts to uint8_t, a byte from 0x80 up could be
  // sign-extended and set the higher bits.
  size_t len = static_cast<uint8_t>(head[0]) |
               static_cast<size_t>(static_cast<uint8_t>(head[1])) << 8 |
               static_cast<size_t>(static_cast<uint8_t>(head[2])) << 16;
  Packet p;
  p.seq = static_cast<uint8_t>(head[3]);
  p.payload.resize(len);
  if (len > 0 && !readExact(fd, p.payload.data(), len, until)) {
    return std::nullopt;
  }
  return p;
}

// The payload must be shorter than 16 MiB, as PutInt keeps only the low 24 bits of its size.
bool WritePacket(int fd, uint8_t seq, const std::string& payload) {
  std::string out;
  PutInt(out, payload.size(), 3);
  out.push_back(static_cast<char>(seq));
  out += payload;
  return support::SendAll(fd, out.data(), out.size());
}

// Writes the low byte first and drops what does not fit: 300 in two bytes is 2c 01.
void PutInt(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
}

void PutLenenc(std::string& out, uint64_t v) {
  // Bytes from 0xfb up have other meanings in first place, so 250 takes one byte and 251 becomes
  // fc fb 00.
  if (v < 0xfb) {
    PutInt(out, v, 1);
  } else if (v <= 0xffff) {
    out.push_back('\xfc');
    PutInt(out, v, 2);
  } else if (v <= 0xffffff) {
    out.push_back('\xfd');
    PutInt(out, v, 3);
  } else {
    out.push_back('\xfe');
    PutInt(out, v, 8);
  }
}

// Does not check the length of s; the caller makes sure that at + bytes lies within it.
uint64_t GetInt(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v |= static_cast<uint64_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  }
  return v;
}

// No separator follows the SQL state, so it must have the protocol's five characters or the client
// cuts the text in the wrong place. Code 1045 goes out as ff 15 04.
std::string ErrPacket(uint16_t code, const std::string& sqlState,
                      const std::string& text) {
  std::string out = "\xff";
  PutInt(out, code, 2);
  out += "#" + sqlState + text;
  return out;
}

// The nonce is sent in two pieces, 8 bytes here and the rest after the reserved bytes. It must
// have at least 8 bytes, or substr(8) throws.
std::string WriteGreeting(const Greeting& g) {
  std::string out;
  out.push_back(10);
  out += g.version;
  out.push_back('\0');
  PutInt(out, g.connectionId, 4);
  out += g.nonce.substr(0, 8);
  out.push_back('\0');
  PutInt(out, g.capabilities & 0xffff, 2);
  out.push_back(static_cast<char>(g.charset));
  PutInt(out, g.status, 2);
  PutInt(out, g.capabilities >> 16, 2);
  // Counts the NUL that closes the second piece: 21 for a nonce of 20 bytes.
  out.push_back(static_cast<char>(g.nonce.size() + 1));
  // Ten reserved zero bytes: a MySQL server puts nothing there (MariaDB
  // hides its extended capabilities in the last four).
  out.append(10, '\0');
  out += g.nonce.substr(8);
  out.push_back('\0');
  out += g.plugin;
  out.push_back('\0');
  return out;
}

std::optional<Greeting> ParseGreeting(const std::string& p) {
  if (p.empty() || p[0] != 10) return std::nullopt;
  Greeting g;
  size_t at = 1;
  auto version = getCString(p, at);
  // One check for the 31 bytes of fixed fields after the version, so the reads up to the reserved
  // bytes need none of their own.
  if (!version || at + 4 + 8 + 1 + 2 + 1 + 2 + 2 + 1 + 10 > p.size()) {
    return std::nullopt;
  }
  g.version = *version;
  g.connectionId = static_cast<uint32_t>(GetInt(p, at, 4));
  at += 4;
  g.nonce = p.substr(at, 8);
  // Eight nonce bytes and the NUL behind them.
  at += 9;
  g.capabilities = static_cast<uint32_t>(GetInt(p, at, 2));
  at += 2;
  g.charset = static_cast<uint8_t>(p[at++]);
  g.status = static_cast<uint16_t>(GetInt(p, at, 2));
  at += 2;
  g.capabilities |= static_cast<uint32_t>(GetInt(p, at, 2)) << 16;
  at += 2;
  size_t dataLen = static_cast<uint8_t>(p[at++]);
  at += 10;
  // A length of 21 leaves 13 bytes, 12 of the nonce and a NUL; 13 is also assumed when the length
  // is 8 or less. The NULs at the end are stripped below, so a nonce must not itself end in one.
  size_t rest = dataLen > 8 ? dataLen - 8 : 13;
  if (at + rest > p.size()) return std::nullopt;
  std::string part2 = p.substr(at, rest);
  at += rest;
  while (!part2.empty() && part2.back() == '\0') part2.pop_back();
  g.nonce += part2;
  if (at < p.size()) {
    auto plugin = getCString(p, at);
    // A plugin name without its closing NUL is taken up to the end of the packet.
    g.plugin = plugin ? *plugin : p.substr(at);
  }
  return g;
}

std::optional<HandshakeResponse> ParseHandshakeResponse(const std::string& p) {
  if (p.size() < 32) return std::nullopt;
  HandshakeResponse r;
  r.capabilities = static_cast<uint32_t>(GetInt(p, 0, 4));
  if (!(r.capabilities & Protocol41)) return std::nullopt;
  r.maxPacket = static_cast<uint32_t>(GetInt(p, 4, 4));
  r.charset = static_cast<uint8_t>(p[8]);
  // The fixed part is 4 + 4 + 1 bytes and 23 bytes of filler, which are skipped.
  size_t at = 32;
  if (p.size() == 32) return std::nullopt;  // an SSL request
  auto user = getCString(p, at);
  if (!user) return std::nullopt;
  r.user = *user;
  // The client's own flags tell how the length of its answer is given: a length-encoded integer, a
  // single byte, or a closing NUL. A wrong choice would shift the database and plugin that follow.
  if (r.capabilities & PluginAuthLenencData) {
    auto n = getLenenc(p, at);
    if (!n || at + *n > p.size()) return std::nullopt;
    r.auth = p.substr(at, *n);
    at += *n;
  } else if (r.capabilities & SecureConnection) {
    if (at >= p.size()) return std::nullopt;
    size_t n = static_cast<uint8_t>(p[at++]);
    if (at + n > p.size()) return std::nullopt;
    r.auth = p.substr(at, n);
    at += n;
  } else {
    auto a = getCString(p, at);
    if (!a) return std::nullopt;
    r.auth = *a;
  }
  if (r.capabilities & ConnectWithDb) {
    auto db = getCString(p, at);
    if (!db) return std::nullopt;
    r.database = *db;
    r.hasDatabase = true;
  }
  if (r.capabilities & PluginAuth) {
    // The flag without a name behind it is no error; the plugin then keeps its initial value.
    if (at < p.size()) {
      auto plugin = getCString(p, at);
      r.plugin = plugin ? *plugin : p.substr(at);
    }
  }
  return r;
}

// The capabilities alone decide which fields are written; hasDatabase is not looked at. The caller
// must set ConnectWithDb and PluginAuth to match what it filled in.
std::string WriteHandshakeResponse(const HandshakeResponse& r) {
  std::string out;
  PutInt(out, r.capabilities, 4);
  PutInt(out, r.maxPacket, 4);
  out.push_back(static_cast<char>(r.charset));
  out.append(23, '\0');
  out += r.user;
  out.push_back('\0');
  if (r.capabilities & PluginAuthLenencData) {
    PutLenenc(out, r.auth.size());
  } else {
    // Holds at most 255. ParseHandshakeResponse expects this single byte only when
    // SecureConnection is set.
    out.push_back(static_cast<char>(r.auth.size()));
  }
  out += r.auth;
  if (r.capabilities & ConnectWithDb) {
    out += r.database;
    out.push_back('\0');
  }
  if (r.capabilities & PluginAuth) {
    out += r.plugin;
    out.push_back('\0');
  }
  return out;
}

// Yields 20 bytes from 0x01 to 0x7f. A NUL would end the nonce early for a reader that takes it as
// a C string, so 0 becomes 1; "$" becomes "%".
std::string NewNonce() {
  unsigned char raw[20];
  RAND_bytes(raw, sizeof raw);
  std::string out;
  for (unsigned char c : raw) {
    c &= 0x7f;
    if (c == '\0' || c == '$') c = c + 1;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string Sha256(const std::string& data) {
  return digest(EVP_sha256(), data);
}

// SHA256(password) XOR SHA256(SHA256(SHA256(password)) + nonce). The nonce comes after the hash
// here but before it in NativeScramble. An empty password is sent as an empty answer.
std::string Sha2Scramble(const std::string& password,
                         const std::string& nonce) {
  if (password.empty()) return "";
  std::string h1 = Sha256(password);
  std::string h2 = Sha256(h1);
  return xorBytes(h1, Sha256(h2 + nonce));
}

// stored is the double SHA-256 of the password. XOR with the same mask uncovers the client's
// single hash, and hashing that once more must give stored, so the password itself is not needed.
// An empty scramble is refused by its size.
bool Sha2Matches(const std::string& scramble, const std::string& stored,
                 const std::string& nonce) {
  if (scramble.size() != 32 || stored.size() != 32) return false;
  std::string candidate = xorBytes(scramble, Sha256(stored + nonce));
  return SameSecret(Sha256(candidate), stored);
}

std::string NativeScramble(const std::string& password,
                           const std::string& nonce) {
  if (password.empty()) return "";
  std::string h1 = digest(EVP_sha1(), password);
  std::string h2 = digest(EVP_sha1(), h1);
  // Only the first 20 bytes of the nonce count, so a trailing NUL kept by the caller does no harm.
  return xorBytes(h1, digest(EVP_sha1(), nonce.substr(0, 20) + h2));
}

bool SameSecret(const std::string& a, const std::string& b) {
  // The size test comes first because CRYPTO_memcmp reads a.size() bytes from both strings; it
  // takes equally long wherever they differ.
  return a.size() == b.size() &&
         CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace front
