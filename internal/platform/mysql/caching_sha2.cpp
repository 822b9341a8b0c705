#include "platform/mysql/caching_sha2.hpp"

#include <mysql.h>
#include <mysql/plugin_auth.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::mysql {
namespace {

constexpr size_t nonceLength = 20;
constexpr size_t digestLength = 32;
// The server's one-byte answers to the scramble, and the client's request for
// the server's public key.
constexpr unsigned char fastAuthOk = 3;
constexpr unsigned char fullAuthNeeded = 4;
constexpr unsigned char requestPublicKey = 2;

using digest = std::array<unsigned char, digestLength>;

bool sha256(const unsigned char* a, size_t an, const unsigned char* b,
            size_t bn, digest& out) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                              EVP_MD_CTX_free);
  unsigned int n = 0;
  return ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), a, an) == 1 &&
         (bn == 0 || EVP_DigestUpdate(ctx.get(), b, bn) == 1) &&
         EVP_DigestFinal_ex(ctx.get(), out.data(), &n) == 1 &&
         n == digestLength;
}

// XOR(SHA256(pw), SHA256(SHA256(SHA256(pw)), nonce)): what the server checks
// against the SHA256(SHA256(pw)) it cached at the last full login.
bool scramble(std::string_view pw, const unsigned char* nonce, digest& out) {
  digest h1, h2, h3;
  auto* p = reinterpret_cast<const unsigned char*>(pw.data());
  bool ok = sha256(p, pw.size(), nullptr, 0, h1) &&
            sha256(h1.data(), h1.size(), nullptr, 0, h2) &&
            sha256(h2.data(), h2.size(), nonce, nonceLength, h3);
  for (size_t i = 0; ok && i < digestLength; ++i) out[i] = h1[i] ^ h3[i];
  OPENSSL_cleanse(h1.data(), h1.size());
  OPENSSL_cleanse(h2.data(), h2.size());
  return ok;
}

// The password and its terminating zero, XORed with the nonce and encrypted
// with RSA-OAEP under the server's PEM public key.
bool encryptPassword(std::string_view pw, const unsigned char* nonce,
                     const unsigned char* pem, size_t pemLength,
                     std::vector<unsigned char>& out) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem, static_cast<int>(pemLength)), BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return false;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1) {
    return false;
  }
  std::vector<unsigned char> plain(pw.begin(), pw.end());
  plain.push_back(0);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= nonce[i % nonceLength];
  size_t n = 0;
  bool ok =
      EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size()) == 1;
  if (ok) {
    out.resize(n);
    ok = EVP_PKEY_encrypt(ctx.get(), out.data(), &n, plain.data(),
                          plain.size()) == 1;
    out.resize(ok ? n : 0);
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return ok;
}

int authenticate(MYSQL_PLUGIN_VIO* vio, MYSQL* m) {
  // The nonce: the greeting's or the auth switch's data, which may carry a
  // terminating zero.
  unsigned char* pkt = nullptr;
  int n = vio->read_packet(vio, &pkt);
  if (n < static_cast<int>(nonceLength)) return CR_ERROR;
  std::array<unsigned char, nonceLength> nonce;
  std::memcpy(nonce.data(), pkt, nonceLength);

  // The connector's own copy; none is made here.
  const std::string_view pw = m->passwd ? m->passwd : "";
  if (pw.empty()) {
    const unsigned char zero = 0;
    return vio->write_packet(vio, &zero, 1) ? CR_ERROR : CR_OK;
  }
  digest answer;
  if (!scramble(pw, nonce.data(), answer)) return CR_ERROR;
  if (vio->write_packet(vio, answer.data(), static_cast<int>(answer.size()))) {
    return CR_ERROR;
  }
  n = vio->read_packet(vio, &pkt);
  if (n != 1) return CR_ERROR;
  if (pkt[0] == fastAuthOk) return CR_OK;
  if (pkt[0] != fullAuthNeeded) return CR_ERROR;

  // The full path. Over TLS or a local socket the password itself goes.
  MYSQL_PLUGIN_VIO_INFO info{};
  vio->info(vio, &info);
  if (mysql_get_ssl_cipher(m) != nullptr ||
      info.protocol == MYSQL_PLUGIN_VIO_INFO::MYSQL_VIO_SOCKET) {
    // With its terminating zero, which the connector's string has.
    auto* p = reinterpret_cast<const unsigned char*>(pw.data());
    return vio->write_packet(vio, p, static_cast<int>(pw.size() + 1)) ? CR_ERROR
                                                                      : CR_OK;
  }
  if (vio->write_packet(vio, &requestPublicKey, 1)) return CR_ERROR;
  n = vio->read_packet(vio, &pkt);
  if (n <= 0) return CR_ERROR;
  std::vector<unsigned char> sealed;
  if (!encryptPassword(pw, nonce.data(), pkt, static_cast<size_t>(n), sealed)) {
    return CR_ERROR;
  }
  return vio->write_packet(vio, sealed.data(), static_cast<int>(sealed.size()))
             ? CR_ERROR
             : CR_OK;
}

// The layout of an authentication plugin as <mysql/client_plugin.h> gives
// it, which cannot be included: it names ma_compress.h, which Debian's
// libmariadb-dev does not install. mysql.h declares the registration.
constexpr int authenticationPlugin = 2;
constexpr unsigned int authenticationInterface = 0x0100;
struct authPlugin {
  int type;
  unsigned int interface_version;
  const char* name;
  const char* author;
  const char* desc;
  unsigned int version[3];
  const char* license;
  void* mysql_api;
  int (*init)(char*, size_t, int, va_list);
  int (*deinit)();
  int (*options)(const char*, const void*);
  int (*authenticate_user)(MYSQL_PLUGIN_VIO*, MYSQL*);
};

authPlugin plugin = {
    authenticationPlugin,
    authenticationInterface,
    "caching_sha2_password",
    "platform/mysql",
    "MySQL 8 caching_sha2_password login, client side",
    {1, 0, 0},
    "LGPL",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    authenticate,
};

}  // namespace

bool RegisterCachingSha2(MYSQL* m) {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [m] {
    registered =
        mysql_client_register_plugin(
            m, reinterpret_cast<st_mysql_client_plugin*>(&plugin)) != nullptr;
  });
  return registered;
}

}  // namespace platform::mysql
