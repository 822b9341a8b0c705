#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/dsn.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::mysql {

// A bound statement parameter: a signed 64-bit integer or a text.
using Value = std::variant<int64_t, std::string>;

// The rows of one query. next() moves to the next row and returns false at
// the end or on failure; err() then tells which. Column reads report a NULL or
// a value that does not convert as an error. The destructor closes them, and
// that is how our code closes them; close() may be called more than once.
class Rows {
 public:
  virtual ~Rows() = default;
  virtual bool next() = 0;
  virtual error::Result<std::string> text(int column) = 0;
  virtual error::Result<int64_t> int64(int column) = 0;
  virtual error::Result<void> err() = 0;
  virtual void close() = 0;
};

// Statements with bound parameters ("?" placeholders), never spliced.
class Querier {
 public:
  virtual ~Querier() = default;
  virtual error::Result<std::unique_ptr<Rows>> query(
      clock::Context& ctx, std::string_view sql,
      const std::vector<Value>& params) = 0;
  // Returns the number of rows the statement changed.
  virtual error::Result<int64_t> exec(clock::Context& ctx, std::string_view sql,
                                      const std::vector<Value>& params) = 0;
};

// A transaction on one connection. Destroyed without a successful commit(),
// it rolls back; after commit(), successful or not, rollback does nothing.
class Transaction : public Querier {
 public:
  virtual error::Result<void> commit() = 0;
  virtual void rollback() = 0;
};

// How the pool's last login went, for a report. A login that fails on the
// client's own side says why in refusal; one that fails at the server or on
// the way there leaves method at None and refusal at None.
struct Login {
  enum class Method {
    None,               // no login yet, or it failed
    Native,             // mysql_native_password
    Cleartext,          // mysql_clear_password (allowCleartextPasswords=true)
    Sha2Empty,          // caching_sha2_password with an empty password
    Sha2Fast,           // the server's cache matched the scramble
    Sha2FullTls,        // the password over TLS that verified the server
    Sha2FullSocket,     // the password over a Unix socket
    Sha2FullPinned,     // RSA under the pinned key, which the server's matched
    Sha2FullRetrieved,  // RSA under the key the server sent (opted in)
  };
  enum class Refusal {
    None,
    // The server asked for the full path over plain TCP; no key is pinned
    // and retrieval is not allowed, so nothing was sent.
    FullPathNeedsKey,
    // The key the server sent is not the pinned one.
    KeyMismatch,
    // The server's RSA key has fewer than 2048 bits.
    WeakKey,
    // The server's answer to the key request is not an RSA public key.
    UnusableKey,
    // The file that serverPubKey names cannot be read, or holds no RSA
    // public key of at least 2048 bits.
    PinnedKeyUnusable,
  };
  Method method = Method::None;
  Refusal refusal = Refusal::None;

  friend bool operator==(const Login&, const Login&) = default;
};

// The pool: opened without connecting; a connection is made on first use and
// reused by the run's sequential stages.
class Database : public Querier {
 public:
  virtual error::Result<std::unique_ptr<Transaction>> begin(
      clock::Context& ctx) = 0;
  virtual void close() = 0;
  // The last login this pool made or tried; a pool that makes none (a
  // fake) has nothing to say.
  virtual Login lastLogin() const { return {}; }
};

// Opens databases from a parsed DSN; the real one is MariaDB Connector/C.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual error::Result<std::unique_ptr<Database>> open(const Dsn& dsn) = 0;
};

}  // namespace platform::mysql
