/*
 * Hashes, authenticates, encrypts and encodes byte strings: OpenSSL does the cryptography, while
 * hex and base64 are worked out here. An OpenSSL context lives for a single call and is freed on
 * each return path, so calls share no state. Digests, the MAC and sealing report failure as an
 * empty string; opening and base64 decoding return an Error with a fixed text. AesGcmOpen takes
 * apart the layout that AesGcmSeal builds, ciphertext then tag; nonce and associated data are not
 * stored in it, so the caller must supply the same ones again.
 */
#include "platform/crypto/crypto.hpp"

#include "platform/common/owner.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <memory>

namespace platform::crypto {
namespace {

using MdCtxPtr =
    std::unique_ptr<EVP_MD_CTX, common::CallRelease<EVP_MD_CTX_free>>;
using CipherCtxPtr =
    std::unique_ptr<EVP_CIPHER_CTX, common::CallRelease<EVP_CIPHER_CTX_free>>;

constexpr size_t keySize = 32;
constexpr size_t nonceSize = 12;
constexpr size_t tagSize = 16;

// Never null, even for an empty view: some OpenSSL calls refuse a null
// pointer whatever the length.
const unsigned char* bytes(std::string_view s) {
  // The static gives a null view an address that outlives the call; the byte is not read, since
  // such a view has length 0.
  static const unsigned char none = 0;
  return s.data() ? reinterpret_cast<const unsigned char*>(s.data()) : &none;
}

// OpenSSL takes some lengths as int; a larger input is refused rather than
// silently truncated.
bool fitsInt(std::string_view s) {
  return s.size() <= static_cast<size_t>(INT32_MAX);
}

// The first failing step ends the chain. The buffer fits the largest digest OpenSSL has, and len
// cuts it to the real size: 32 bytes for SHA-256, 20 for SHA-1. A digest is never empty, so "" can
// only mean failure.
std::string digest(const EVP_MD* md, std::string_view data) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes(data), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

// A character's position is the six-bit value it stands for; sextet is the inverse and has to
// change with it.
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// For example 'b' gives 27 and '0' gives 52; -1 marks a character outside the alphabet, '=' among
// them.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Sha256(std::string_view data) { return digest(EVP_sha256(), data); }

std::string Sha1(std::string_view data) { return digest(EVP_sha1(), data); }

std::string HmacSha1(std::string_view key, std::string_view data) {
  // HMAC takes the key length as int but the data length as size_t, so only the key needs the
  // check.
  if (!fitsInt(key)) return "";
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (HMAC(EVP_sha1(), bytes(key), static_cast<int>(key.size()), bytes(data),
           data.size(), out.data(), &len) == nullptr) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

std::string Hex(std::string_view in) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(in.size() * 2);
  // The unsigned type matters: with a signed char, a byte of 0x80 or more would give a negative
  // index after the shift.
  for (unsigned char c : in) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0f]);
  }
  return out;
}

std::string AesGcmSeal(std::string_view key, std::string_view nonce,
                       std::string_view plain, std::string_view aad) {
  // The caller must never use a nonce twice under one key, since GCM then loses both secrecy and
  // integrity. Success yields at least the 16 tag bytes, even for empty plaintext, so "" is
  // unambiguous.
  if (key.size() != keySize || nonce.size() != nonceSize || !fitsInt(plain) ||
      !fitsInt(aad)) {
    return "";
  }
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 bytes(key), bytes(nonce)) != 1) {
    return "";
  }
  int len = 0;
  // A null output pointer marks these bytes as associated data: covered by the tag but not part of
  // the output. They have to go in before the plaintext.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad),
                                        static_cast<int>(aad.size())) != 1) {
    return "";
  }
  // GCM ciphertext is as long as its plaintext, so 5 bytes of input need 21 here.
  std::string out(plain.size() + tagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), o, &len, bytes(plain),
                          static_cast<int>(plain.size())) != 1) {
      return "";
    }
    written = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), o + written, &len) != 1) return "";
  written += len;
  // The tag exists only after the final step; it lands right behind the ciphertext, where
  // AesGcmOpen looks for it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                          o + written) != 1) {
    return "";
  }
  out.resize(static_cast<size_t>(written) + tagSize);
  return out;
}

error::Result<std::string> AesGcmOpen(std::string_view key,
                                      std::string_view nonce,
                                      std::string_view sealed,
                                      std::string_view aad) {
  // The same error serves each failure, so a caller cannot tell a wrong key from altered data.
  const error::Error refused("cannot open sealed data");
  if (key.size() != keySize || nonce.size() != nonceSize ||
      sealed.size() < tagSize || !fitsInt(sealed) || !fitsInt(aad)) {
    return refused;
  }
  // 21 sealed bytes split into 5 of ciphertext and 16 of tag; the length check above keeps the
  // subtraction from wrapping.
  std::string_view cipher = sealed.substr(0, sealed.size() - tagSize);
  std::string tag(sealed.substr(sealed.size() - tagSize));
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 bytes(key), bytes(nonce)) != 1) {
    return refused;
  }
  int len = 0;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad),
                                        static_cast<int>(aad.size())) != 1) {
    return refused;
  }
  // Holds unverified plaintext until the final step succeeds.
  std::string out(cipher.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  if (!cipher.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), o, &len, bytes(cipher),
                          static_cast<int>(cipher.size())) != 1) {
      return refused;
    }
    written = len;
  }
  // The expected tag must be set before the final step, which compares it with the computed one.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize,
                          tag.data()) != 1) {
    return refused;
  }
  // The tag is checked here; nothing opened is handed out before it passes.
  if (EVP_DecryptFinal_ex(ctx.get(), o + written, &len) != 1) return refused;
  written += len;
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string Base64RawEncode(std::string_view in) {
  std::string out;
  // Rounds up to whole groups, so a short last group reserves one or two characters more than it
  // uses.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes become 24 bits, read out six at a time from the top: "Man" gives "TWFu".
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    // One byte fills 8 of the 12 bits written and the rest are zero: "M" gives "TQ".
    uint32_t v = at(i) << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    // Two bytes fill 16 of 18 bits: "Ma" gives "TWE".
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
  }
  return out;
}

error::Result<std::string> Base64RawDecode(std::string_view text) {
  const error::Error invalid("invalid base64 text");
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int n = 0;
  for (char c : text) {
    // Skipped before counting, so a line break may fall inside a group.
    if (c == '\r' || c == '\n') continue;
    int v = sextet(c);
    if (v < 0) return invalid;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++n == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xff));
      out.push_back(static_cast<char>((acc >> 8) & 0xff));
      out.push_back(static_cast<char>(acc & 0xff));
      acc = 0;
      n = 0;
    }
  }
  // A last group of two or three characters carries one or two bytes; the
  // low bits left over are not required to be zero.
  if (n == 1) return invalid;
  // Two characters hold 12 bits, of which the top 8 are the byte: "TQ" is 19 and 16, so acc is
  // 1232, and shifted by 4 it is 77, 'M'.
  if (n == 2) {
    out.push_back(static_cast<char>((acc >> 4) & 0xff));
  } else if (n == 3) {
    // Three characters hold 18 bits: two bytes, then 2 leftover bits that the shifts drop.
    out.push_back(static_cast<char>((acc >> 10) & 0xff));
    out.push_back(static_cast<char>((acc >> 2) & 0xff));
  }
  return out;
}

}  // namespace platform::crypto
