#pragma once

#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"

#include <string>
#include <string_view>

struct st_mysql;

namespace platform::mysql {

// Registers the client side of two logins with the statically linked
// Connector/C, whose library has only the native password login built in
// (Debian ships the connector's others as plugins of libmariadb3, which are
// never loaded: see mariadb.cpp): MySQL 8's default, caching_sha2_password,
// and mysql_clear_password, which the connector offers to the server only
// when the DSN allows clear-text passwords. Idempotent; safe from any thread.
// Returns false when the connector refused one (the error is left on m).
bool RegisterLogins(st_mysql* m);

// What caching_sha2_password's full path may do where the password itself
// cannot go: over plain TCP, or over TLS that did not verify the server
// (whoever answers can be the other end of such TLS). There the password is
// only sent RSA-encrypted, and only under a key that the server does not
// choose on its own: the pinned one, which the key the server sends must
// equal, or, when the DSN allows it, the key the server sends. Without
// either the login fails before anything derived from the password but the
// fast-path scramble has gone.
struct LoginPolicy {
  std::string pinnedKey;  // PEM; "" for none
  bool allowPublicKeyRetrieval = false;
  bool verifiedTls = false;  // TLS, when it is used, verifies the server
};

// Whether pem holds an RSA public key (SubjectPublicKeyInfo or PKCS#1, as
// PEM) of at least 2048 bits, as a pinned key must. Failure: "not an RSA
// public key", "RSA key of fewer than 2048 bits".
error::Result<void> CheckPinnableKey(std::string_view pem);

// While it lives, the logins made on m follow policy and record what they
// took, or why they refused, in outcome (which both must outlive). A login
// on a handle without a scope follows the default policy and records
// nothing.
class LoginScope {
 public:
  LoginScope(st_mysql* m, const LoginPolicy& policy, Login& outcome);
  ~LoginScope();
  LoginScope(const LoginScope&) = delete;
  LoginScope& operator=(const LoginScope&) = delete;

 private:
  st_mysql* m_;
};

}  // namespace platform::mysql
