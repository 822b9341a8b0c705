// The login against servers that want the password: the real binary in a
// network of its own where 127.0.0.1:3307 is the MySQL 8 front, honest or
// playing a rogue that has taken the address (its own RSA key handed out,
// another login method asked for). The password is a canary, searched for in
// every byte the front received: in the clear, XORed with the login's nonce,
// and as the RSA plaintext under the rogue's key. The dynamic linker's audit
// logs every library the binary asks for or loads after its start, on a host
// where Debian's connector plugin directory exists.
#include "tests/fakes/files.hpp"
#include "tests/support/isolation.hpp"
#include "tests/support/mysql8_front.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/testbed/commands.hpp"
#include "tests/testbed/testbed.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <filesystem>
#include <mariadb_version.h>
#include <memory>
#include <set>
#include <sstream>

namespace check {
namespace {

using support::FrontOptions;
using support::ScratchDb;
using support::Testbed;

// The forms in which the password can cross the wire.
enum class form { clear, xorNonce, rsaRogue };
const char* nameOf(form f) {
  switch (f) {
    case form::clear:
      return "in the clear";
    case form::xorNonce:
      return "XORed with the nonce";
    case form::rsaRogue:
      return "under the rogue's RSA key";
  }
  return "";
}

std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// What the front received in the logins: the nonces it greeted with and
// every packet, its header included.
struct wire {
  std::vector<std::string> nonces;
  std::vector<std::string> packets;
};

wire wireOf(const support::Mysql8Front& front) {
  wire w;
  for (const std::string& line : front.captured()) {
    if (line.rfind("nonce ", 0) == 0) w.nonces.push_back(unhex(line.substr(6)));
    if (line.rfind("recv ", 0) == 0) w.packets.push_back(unhex(line.substr(5)));
  }
  return w;
}

std::string xorWith(const std::string& text, const std::string& nonce) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) out[i] ^= nonce[i % nonce.size()];
  return out;
}

// The RSA-OAEP plaintext of payload under the private key in pem, if it is
// one.
std::optional<std::string> rsaPlaintext(const std::string& pem,
                                        const std::string& payload) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
          : nullptr,
      EVP_PKEY_free);
  if (!key) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  const auto* in = reinterpret_cast<const unsigned char*>(payload.data());
  size_t n = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &n, in, payload.size()) != 1) {
    return std::nullopt;
  }
  std::string out(n, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()),
                       &n, in, payload.size()) != 1) {
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

// The forms in which the canary crossed the wire.
std::set<form> leaks(const wire& w, const std::string& canary,
                     const std::string& roguePem) {
  std::set<form> found;
  for (const std::string& p : w.packets) {
    if (p.find(canary) != std::string::npos) found.insert(form::clear);
    for (const std::string& nonce : w.nonces) {
      if (p.find(xorWith(canary, nonce)) != std::string::npos) {
        found.insert(form::xorNonce);
      }
    }
    if (roguePem.empty() || p.size() <= 4) continue;
    if (auto plain = rsaPlaintext(roguePem, p.substr(4))) {
      for (const std::string& nonce : w.nonces) {
        if (xorWith(*plain, nonce).find(canary) != std::string::npos ||
            plain->find(canary) != std::string::npos) {
          found.insert(form::rsaRogue);
        }
      }
    }
  }
  return found;
}

// The binary's own network, with the front where the database should be
// and 443 a relay to the test bed's emulator.
struct frontNetwork {
  static FrontOptions listening(support::PrivateNetwork& net, FrontOptions o) {
    o.listenFd = net.listen(3307);
    return o;
  }
  explicit frontNetwork(const FrontOptions& o) : front(listening(net, o)) {}
  support::PrivateNetwork net;
  support::Mysql8Front front;
  support::TcpRelay cos{443, false, net.listen(443)};
};

FrontOptions cold() { return {}; }
FrontOptions warm() {
  FrontOptions o;
  o.warmCache = true;
  return o;
}
FrontOptions rogue(int bits) {
  FrontOptions o;
  o.rogueKeyBits = bits;
  return o;
}
FrontOptions switchingTo(const std::string& method) {
  FrontOptions o;
  o.switchTo = method;
  return o;
}

constexpr const char* fullPathRefused =
    "database: the server needs the full caching_sha2_password login over "
    "plain TCP: pin its key with serverPubKey=PATH, or use tls=true";
// The connector's CR_PLUGIN_NOT_ALLOWED: the method is not on the list.
constexpr const char* methodRefused =
    "database: cannot connect to the database server (error 5010)";
std::string loggedIn(const std::string& how) {
  return "database: logged in (" + how + "); server version ";
}

struct row {
  const char* name;
  // The DSN's parameters; PIN stands for serverPubKey naming the front's
  // own key.
  std::string params;
  FrontOptions front;
  // The check's database line (for a login, up to the version).
  std::string line;
  // The packets the client sends in its login: the handshake response with
  // the scramble, then what the server's answers draw out.
  size_t packets;
  // The forms the canary may take: what the DSN has opted in to.
  std::set<form> allowed = {};
  // The plugin variables name a directory of marker libraries.
  bool pluginVariables = false;
};

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX_BACKUP_ROOT();
    // The check reads every run directory below /www/backup: this test's
    // own, not those of the tests beside it.
    support::UsePrivateWww();
    bed_ = std::make_unique<Testbed>();
  }
  std::unique_ptr<Testbed> bed_;
};

TEST_F(LoginTest, ThePasswordGoesToNoOneButTheServer) {
  // The host holds the plugins that a connector left to itself would load.
  ASSERT_TRUE(std::filesystem::is_directory(MARIADB_PLUGINDIR))
      << MARIADB_PLUGINDIR;
  const std::string pinned =
      "caching_sha2_password, full path with the pinned key, which the "
      "server's key matched";
  const std::string retrieved =
      "caching_sha2_password, full path with the key the server sent "
      "(allowPublicKeyRetrieval=true)";
  const row rows[] = {
      {"no pin and no opt-in on the full path", "", cold(), fullPathRefused, 1},
      {"tls=preferred, and no TLS offered", "tls=preferred", cold(),
       fullPathRefused, 1},
      {"the fast path needs neither", "", warm(),
       loggedIn("caching_sha2_password, fast path"), 1},
      {"a pin that matches", "PIN", cold(), loggedIn(pinned), 3},
      {"a pin that does not match: the rogue's own key", "PIN", rogue(2048),
       "database: the server's RSA key does not match the pinned key "
       "(serverPubKey); the password was not sent",
       2},
      {"allowPublicKeyRetrieval=true", "allowPublicKeyRetrieval=true", cold(),
       loggedIn(retrieved), 3},
      {"allowPublicKeyRetrieval=true hands the rogue what was opted in to",
       "allowPublicKeyRetrieval=true",
       rogue(2048),
       loggedIn(retrieved),
       3,
       {form::rsaRogue}},
      {"a 1024-bit key", "allowPublicKeyRetrieval=true", rogue(1024),
       "database: the server's RSA key has fewer than 2048 bits; the "
       "password was not sent",
       2},
      {"a switch to sha256_password", "allowPublicKeyRetrieval=true",
       switchingTo("sha256_password"), methodRefused, 1},
      {"a switch to client_ed25519", "", switchingTo("client_ed25519"),
       methodRefused, 1},
      {"a switch to old passwords", "", switchingTo("mysql_old_password"),
       methodRefused, 1},
      {"a switch to clear text", "", switchingTo("mysql_clear_password"),
       methodRefused, 1},
      {"a switch to clear text with allowCleartextPasswords=true",
       "allowCleartextPasswords=true",
       switchingTo("mysql_clear_password"),
       loggedIn("mysql_clear_password, the password in the clear"),
       2,
       {form::clear}},
      {"allowNativePasswords=false", "allowNativePasswords=false",
       switchingTo("mysql_native_password"), methodRefused, 1},
      {"allowNativePasswords=false with clear text allowed",
       "allowNativePasswords=false&allowCleartextPasswords=true",
       switchingTo("mysql_native_password"), methodRefused, 1},
      {"the plugin variables name a directory of marker libraries",
       "",
       switchingTo("sha256_password"),
       methodRefused,
       1,
       {},
       true},
  };
  const std::string canary = ScratchDb::Password();
  ASSERT_GE(canary.size(), 16u);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    frontNetwork n(r.front);
    std::string params = r.params;
    if (params == "PIN") params = n.front.pin();
    auto env = bed_->env();
    env["IM_DB_DSN"] = ScratchDb::User() + ":" + canary +
                       "@tcp(127.0.0.1:3307)/im" +
                       (params.empty() ? "" : "?" + params);
    fakes::TempDir watch;
    const std::string audit = watch.path() + "/loads";
    env["LD_AUDIT"] = LOAD_AUDIT_LIBRARY;
    env["LOAD_AUDIT_LOG"] = audit;
    const std::string plugins = watch.path() + "/plugins";
    if (r.pluginVariables) {
      std::filesystem::create_directory(plugins);
      for (const char* name :
           {"marker", "sha256_password", "client_ed25519", "dialog",
            "mysql_clear_password", "caching_sha2_password"}) {
        std::filesystem::copy_file(PLUGIN_MARKER_LIBRARY,
                                   plugins + "/" + name + ".so");
      }
      env["LIBMYSQL_PLUGINS"] = "marker;sha256_password";
      env["MARIADB_PLUGIN_DIR"] = plugins;
      env["LIBMYSQL_PLUGIN_DIR"] = plugins;
    }
    support::ProcessResult p;
    n.net.run([&] { p = support::RunCheck(bed_->baseArgs(), env); });

    // The line after the one the check writes before it connects.
    const std::string connecting = "database: connecting\n";
    const std::string err =
        p.err.starts_with(connecting) ? p.err.substr(connecting.size()) : p.err;
    const std::string line = err.substr(0, err.find('\n'));
    const bool in = line.rfind("database: logged in", 0) == 0;
    // A login's line goes on with the server's version; a refusal's is
    // whole.
    EXPECT_EQ(in ? line.substr(0, r.line.size()) : line, r.line) << p.err;
    EXPECT_EQ(p.status, in ? 0 : 1) << p.err;
    bed_->expectNoSecrets(p.out + p.err, "output");

    const wire w = wireOf(n.front);
    EXPECT_EQ(w.packets.size(), r.packets);
    const std::string roguePem =
        r.front.rogueKeyBits > 0 ? fakes::ReadFile(n.front.rogueKeyPath()) : "";
    for (form f : leaks(w, canary, roguePem)) {
      EXPECT_TRUE(r.allowed.count(f)) << "the password " << nameOf(f);
    }
    for (form f : r.allowed) {
      // The opted-in rows show that the search finds what it looks for.
      EXPECT_TRUE(leaks(w, canary, roguePem).count(f)) << nameOf(f);
    }

    // Nothing was loaded after the start; the one place the connector was
    // let look for a plugin cannot exist.
    std::istringstream loads(fakes::ReadFile(audit));
    size_t asked = 0;
    for (std::string l; std::getline(loads, l);) {
      // The C library's name service modules, which /etc/nsswitch.conf
      // names, are the system's own.
      if (l.find(" libnss_") != std::string::npos ||
          l.find("/libnss_") != std::string::npos) {
        continue;
      }
      EXPECT_EQ(l.rfind("ask /dev/null/no-plugins/", 0), 0u) << l;
      ++asked;
    }
    // A method that is neither built in nor carried by the binary is
    // looked for, nowhere; the audit sees that look.
    const bool lookedFor = r.front.switchTo == "sha256_password" ||
                           r.front.switchTo == "client_ed25519";
    EXPECT_EQ(asked, lookedFor ? 1u : 0u);
    if (r.pluginVariables) {
      for (const auto& e : std::filesystem::directory_iterator(plugins)) {
        EXPECT_NE(e.path().extension(), ".loaded") << e.path();
      }
    }
  }
}

}  // namespace
}  // namespace check
