#include "platform/mysql/caching_sha2.hpp"

#include "platform/common/owner.hpp"

#include <mysql.h>
#include <mysql/plugin_auth.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdarg>
#include <cstring>
#include <map>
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
  std::unique_ptr<EVP_MD_CTX, common::CallRelease<EVP_MD_CTX_free>> ctx(
      EVP_MD_CTX_new());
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

using keyPtr = std::unique_ptr<EVP_PKEY, common::CallRelease<EVP_PKEY_free>>;

// An RSA public key from PEM text, as SubjectPublicKeyInfo ("PUBLIC KEY", as
// MySQL writes it) or PKCS#1 ("RSA PUBLIC KEY"); null for anything else.
keyPtr readRsaPublicKey(const unsigned char* pem, size_t length) {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, common::CallRelease<OSSL_DECODER_CTX_free>>
      dctx(OSSL_DECODER_CTX_new_for_pkey(
          &key, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
  if (!dctx) return nullptr;
  const unsigned char* p = pem;
  size_t left = length;
  if (OSSL_DECODER_from_data(dctx.get(), &p, &left) != 1 || key == nullptr) {
    return nullptr;
  }
  keyPtr out(key);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return nullptr;
  return out;
}

// Below this an RSA key can be factored by a determined party, and the
// password it carries read from a capture.
constexpr int minimumKeyBits = 2048;

// The password and its terminating zero, XORed with the nonce and encrypted
// with RSA-OAEP under key.
bool encryptPassword(std::string_view pw, const unsigned char* nonce,
                     EVP_PKEY* key, std::vector<unsigned char>& out) {
  std::unique_ptr<EVP_PKEY_CTX, common::CallRelease<EVP_PKEY_CTX_free>> ctx(
      EVP_PKEY_CTX_new(key, nullptr));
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

// The policy and the outcome of each handle inside a LoginScope. The
// connector calls the plugin with the handle only, so this is how a login
// finds the DSN's settings.
struct scoped {
  const LoginPolicy* policy = nullptr;
  Login* outcome = nullptr;
};
std::mutex scopesMutex;
std::map<const MYSQL*, scoped>& scopes() {
  static std::map<const MYSQL*, scoped> all;
  return all;
}

scoped scopeOf(const MYSQL* m) {
  std::lock_guard<std::mutex> l(scopesMutex);
  auto it = scopes().find(m);
  return it == scopes().end() ? scoped{} : it->second;
}

// Where the outcome goes; a handle without a scope records nothing.
class recorder {
 public:
  explicit recorder(Login* outcome) : outcome_(outcome) {}
  void took(Login::Method how) {
    if (outcome_) outcome_->method = how;
  }
  int refuse(Login::Refusal why) {
    if (outcome_) outcome_->refusal = why;
    return CR_ERROR;
  }

 private:
  Login* outcome_;
};

int sendPacket(MYSQL_PLUGIN_VIO* vio, const unsigned char* p, size_t n) {
  return vio->write_packet(vio, p, static_cast<int>(n)) ? CR_ERROR : CR_OK;
}

// The full path after the server asked for it: the password over a channel
// that keeps it for the server alone, or RSA-encrypted under a key that the
// policy accepts.
int fullPath(MYSQL_PLUGIN_VIO* vio, MYSQL* m, std::string_view pw,
             const unsigned char* nonce, const LoginPolicy& policy,
             recorder& r) {
  MYSQL_PLUGIN_VIO_INFO info{};
  vio->info(vio, &info);
  const bool tls = mysql_get_ssl_cipher(m) != nullptr;
  if ((tls && policy.verifiedTls) ||
      info.protocol == MYSQL_PLUGIN_VIO_INFO::MYSQL_VIO_SOCKET) {
    r.took(tls ? Login::Method::Sha2FullTls : Login::Method::Sha2FullSocket);
    // With its terminating zero, which the connector's string has.
    return sendPacket(vio, reinterpret_cast<const unsigned char*>(pw.data()),
                      pw.size() + 1);
  }
  keyPtr pinned;
  if (!policy.pinnedKey.empty()) {
    pinned = readRsaPublicKey(
        reinterpret_cast<const unsigned char*>(policy.pinnedKey.data()),
        policy.pinnedKey.size());
    if (!pinned) return r.refuse(Login::Refusal::UnusableKey);
  } else if (!policy.allowPublicKeyRetrieval) {
    // Whoever answers on the address can ask for this and hand out its own
    // key; nothing more goes.
    return r.refuse(Login::Refusal::FullPathNeedsKey);
  }
  // The key is asked for even when one is pinned, so that a server holding
  // another is told apart before anything is sent.
  if (sendPacket(vio, &requestPublicKey, 1) != CR_OK) return CR_ERROR;
  unsigned char* pkt = nullptr;
  int n = vio->read_packet(vio, &pkt);
  if (n <= 0) return CR_ERROR;  // a server's error is left on m
  keyPtr offered = readRsaPublicKey(pkt, static_cast<size_t>(n));
  if (pinned) {
    if (!offered || EVP_PKEY_eq(pinned.get(), offered.get()) != 1) {
      return r.refuse(Login::Refusal::KeyMismatch);
    }
    r.took(Login::Method::Sha2FullPinned);
  } else {
    if (!offered) return r.refuse(Login::Refusal::UnusableKey);
    if (EVP_PKEY_get_bits(offered.get()) < minimumKeyBits) {
      return r.refuse(Login::Refusal::WeakKey);
    }
    r.took(Login::Method::Sha2FullRetrieved);
  }
  std::vector<unsigned char> sealed;
  if (!encryptPassword(pw, nonce, pinned ? pinned.get() : offered.get(),
                       sealed)) {
    return CR_ERROR;
  }
  return sendPacket(vio, sealed.data(), sealed.size());
}

int authenticate(MYSQL_PLUGIN_VIO* vio, MYSQL* m) {
  const LoginPolicy defaults;
  const scoped scope = scopeOf(m);
  const LoginPolicy& policy = scope.policy ? *scope.policy : defaults;
  recorder r(scope.outcome);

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
    r.took(Login::Method::Sha2Empty);
    const unsigned char zero = 0;
    return sendPacket(vio, &zero, 1);
  }
  digest answer;
  if (!scramble(pw, nonce.data(), answer)) return CR_ERROR;
  if (sendPacket(vio, answer.data(), answer.size()) != CR_OK) return CR_ERROR;
  n = vio->read_packet(vio, &pkt);
  if (n != 1) return CR_ERROR;
  if (pkt[0] == fastAuthOk) {
    r.took(Login::Method::Sha2Fast);
    return CR_OK;
  }
  if (pkt[0] != fullAuthNeeded) return CR_ERROR;
  return fullPath(vio, m, pw, nonce.data(), policy, r);
}

// mysql_clear_password: the password and its terminating zero, as they are.
// The connector offers it to the server only when the DSN allows it.
int sendClearPassword(MYSQL_PLUGIN_VIO* vio, MYSQL* m) {
  recorder(scopeOf(m).outcome).took(Login::Method::Cleartext);
  const std::string_view pw = m->passwd ? m->passwd : "";
  return sendPacket(vio, reinterpret_cast<const unsigned char*>(pw.data()),
                    pw.size() + 1);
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

constexpr authPlugin loginPlugin(const char* name, const char* desc,
                                 int (*login)(MYSQL_PLUGIN_VIO*, MYSQL*)) {
  return {authenticationPlugin,
          authenticationInterface,
          name,
          "platform/mysql",
          desc,
          {1, 0, 0},
          "LGPL",
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          login};
}

authPlugin cachingSha2 = loginPlugin(
    "caching_sha2_password", "MySQL 8 caching_sha2_password login, client side",
    authenticate);
authPlugin clearPassword =
    loginPlugin("mysql_clear_password",
                "clear-text password login, client side", sendClearPassword);

}  // namespace

bool RegisterLogins(MYSQL* m) {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [m] {
    registered = true;
    for (authPlugin* p : {&cachingSha2, &clearPassword}) {
      registered =
          registered &&
          mysql_client_register_plugin(
              m, reinterpret_cast<st_mysql_client_plugin*>(p)) != nullptr;
    }
  });
  return registered;
}

error::Result<void> CheckPinnableKey(std::string_view pem) {
  keyPtr key = readRsaPublicKey(
      reinterpret_cast<const unsigned char*>(pem.data()), pem.size());
  if (!key) return error::Error("not an RSA public key");
  if (EVP_PKEY_get_bits(key.get()) < minimumKeyBits) {
    return error::Error("RSA key of fewer than 2048 bits");
  }
  return error::Ok();
}

LoginScope::LoginScope(MYSQL* m, const LoginPolicy& policy, Login& outcome)
    : m_(m) {
  outcome = Login{};
  std::lock_guard<std::mutex> l(scopesMutex);
  scopes()[m] = scoped{&policy, &outcome};
}

LoginScope::~LoginScope() {
  std::lock_guard<std::mutex> l(scopesMutex);
  scopes().erase(m_);
}

}  // namespace platform::mysql
