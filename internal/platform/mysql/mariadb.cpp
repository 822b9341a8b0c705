#include "platform/mysql/mariadb.hpp"

#include "platform/common/owner.hpp"
#include "platform/fs/fs.hpp"
#include "platform/mysql/caching_sha2.hpp"
#include "platform/mysql/errors.hpp"

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <errmsg.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <variant>

namespace platform::mysql {
namespace {

using MysqlPtr = std::unique_ptr<MYSQL, common::CallRelease<mysql_close>>;

void closeStmt(MYSQL_STMT* s) noexcept {
  mysql_stmt_free_result(s);
  mysql_stmt_close(s);
}
using StmtPtr = std::unique_ptr<MYSQL_STMT, common::CallRelease<closeStmt>>;
using ResPtr =
    std::unique_ptr<MYSQL_RES, common::CallRelease<mysql_free_result>>;

// The layer's messages carry the MariaDB error number at most: the server's
// own texts can echo user names, addresses and values. The number is also
// kept as a value (ErrorNumber).
error::Error sqlError(const char* what, unsigned int code) {
  std::string msg = std::string("sql: ") + what;
  if (code == 0) return error::Error(std::move(msg));
  msg += " (error " + std::to_string(code) + ")";
  return error::Error(std::move(msg), std::error_code(static_cast<int>(code),
                                                      ErrorNumberCategory()));
}

error::Error contextError() {
  return error::Error("sql: context deadline exceeded");
}

// MySQL 8.0.24 and later say why before they close a session that sat idle
// past wait_timeout (ER_CLIENT_INTERACTION_TIMEOUT); the session is gone all
// the same.
constexpr unsigned int serverClosedIdleSession = 4031;

bool connectionLost(unsigned int code) {
  return code == CR_SERVER_LOST || code == CR_SERVER_GONE_ERROR ||
         code == CR_CONNECTION_ERROR || code == serverClosedIdleSession;
}

// Every session adds strict mode to whatever modes the server sets, so that
// a value too long for its column is an error instead of a silent cut.
constexpr const char* strictSession =
    "SET SESSION sql_mode=CONCAT_WS(',',NULLIF(@@SESSION.sql_mode,''),"
    "'STRICT_ALL_TABLES')";

constexpr const char* noPluginDirectory = "/dev/null/no-plugins";

// Runs the non-blocking login to its end, waiting on the connector's socket
// for at most what is left of the context, so that a peer that trickles or
// withholds its greeting or its answers cannot hold the run past its
// deadline. Returns false when the context ended first; the half-made
// connection is then only fit for closing.
bool connectWithin(clock::Context& ctx, MYSQL* m, int status, MYSQL** ret) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // Declared before the watch, so that they close after it has gone.
  const common::Fd wakeRead(ends[0]), wakeWrite(ends[1]);
  bool finished = false;
  {
    auto watch = ctx.watch([w = wakeWrite.get()] {
      char b = 1;
      (void)!::write(w, &b, 1);
    });
    while (status != 0) {
      if (ctx.done()) break;
      pollfd fds[2] = {{mysql_get_socket(m), 0, 0},
                       {wakeRead.get(), POLLIN, 0}};
      if (status & MYSQL_WAIT_READ) fds[0].events |= POLLIN;
      if (status & MYSQL_WAIT_WRITE) fds[0].events |= POLLOUT;
      if (status & MYSQL_WAIT_EXCEPT) fds[0].events |= POLLPRI;
      int64_t left =
          std::chrono::duration_cast<std::chrono::milliseconds>(ctx.remaining())
              .count() +
          1;
      int timeout = static_cast<int>(std::min<int64_t>(left, 1 << 30));
      if (status & MYSQL_WAIT_TIMEOUT) {
        timeout =
            std::min(timeout, static_cast<int>(mysql_get_timeout_value_ms(m)));
      }
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) break;
      if (fds[1].revents != 0 || ctx.done()) break;
      int ready = 0;
      if (n == 0) ready |= MYSQL_WAIT_TIMEOUT;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ready |= MYSQL_WAIT_READ;
      }
      if (fds[0].revents & (POLLOUT | POLLERR)) ready |= MYSQL_WAIT_WRITE;
      if (fds[0].revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
      if (ready == 0) continue;
      status = mysql_real_connect_cont(ret, m, ready);
    }
    finished = status == 0;
    // Whatever the connector would still send or wait for fails at once.
    if (!finished) ::shutdown(mysql_get_socket(m), SHUT_RDWR);
  }
  return finished;
}

// Seconds for the connector's timeouts: at least one, rounded up.
unsigned int timeoutSeconds(int64_t ms) {
  if (ms <= 0) return 1;
  return static_cast<unsigned int>((ms + 999) / 1000);
}

// Seconds for one of the connector's timeouts from a DSN duration: rounded
// up, at least one. A duration not given, or a negative one, sets none.
std::optional<unsigned int> dsnTimeout(
    const std::optional<std::chrono::nanoseconds>& d) {
  if (!d || d->count() < 0) return std::nullopt;
  return timeoutSeconds(
      std::chrono::duration_cast<std::chrono::milliseconds>(*d).count());
}

// While it lives, the end of the context shuts the connection's socket down,
// so that whatever the connector is blocked in returns at once with an error.
class boundCall {
 public:
  boundCall(clock::Context& ctx, MYSQL* m) {
    my_socket fd = mysql_get_socket(m);
    watch_ = ctx.watch([fd] {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    });
  }
  bool fired() const { return watch_->fired(); }

 private:
  std::unique_ptr<clock::Context::Watch> watch_;
};

class stmtRows final : public Rows {
 public:
  stmtRows(clock::Context& ctx, StmtPtr stmt, ResPtr meta)
      : ctx_(ctx), stmt_(std::move(stmt)), meta_(std::move(meta)) {
    unsigned n = mysql_num_fields(meta_.get());
    MYSQL_FIELD* fields = mysql_fetch_fields(meta_.get());
    cols_.resize(n);
    binds_.assign(n, MYSQL_BIND{});
    for (unsigned i = 0; i < n; ++i) {
      cols_[i].buf.resize(fields[i].max_length + 1);
      binds_[i].buffer_type = MYSQL_TYPE_STRING;
      binds_[i].buffer = cols_[i].buf.data();
      binds_[i].buffer_length = cols_[i].buf.size();
      binds_[i].length = &cols_[i].length;
      binds_[i].is_null = &cols_[i].isNull;
      binds_[i].error = &cols_[i].error;
    }
    if (n > 0 && mysql_stmt_bind_result(stmt_.get(), binds_.data())) {
      err_ =
          sqlError("cannot bind result columns", mysql_stmt_errno(stmt_.get()));
    }
  }
  ~stmtRows() override { close(); }

  bool next() override {
    if (!stmt_ || err_) return false;
    if (ctx_.done()) {
      err_ = contextError();
      return false;
    }
    int rc = mysql_stmt_fetch(stmt_.get());
    if (rc == 0) {
      current_ = true;
      return true;
    }
    current_ = false;
    if (rc == MYSQL_NO_DATA) return false;
    if (rc == MYSQL_DATA_TRUNCATED) {
      err_ = error::Error("sql: a column value was truncated");
    } else {
      err_ = sqlError("cannot read row", mysql_stmt_errno(stmt_.get()));
    }
    return false;
  }

  error::Result<std::string> text(int column) override {
    auto c = col(column);
    if (!c.ok()) return c.error();
    const column_t& v = *c.value();
    if (v.isNull) {
      return error::Error("sql: column " + std::to_string(column) +
                          " is NULL and cannot be read as text");
    }
    return std::string(v.buf.data(), v.length);
  }

  error::Result<int64_t> int64(int column) override {
    auto c = col(column);
    if (!c.ok()) return c.error();
    const column_t& v = *c.value();
    std::string what = "sql: column " + std::to_string(column);
    if (v.isNull) {
      return error::Error(what + " is NULL and cannot be read as an integer");
    }
    int64_t out = 0;
    const char* b = v.buf.data();
    auto [p, ec] = std::from_chars(b, b + v.length, out);
    if (ec != std::errc() || p != b + v.length || v.length == 0) {
      return error::Error(what + " cannot be read as a signed 64-bit integer");
    }
    return out;
  }

  error::Result<void> err() override {
    if (err_) return *err_;
    return error::Ok();
  }

  void close() override {
    meta_.reset();
    stmt_.reset();
    current_ = false;
  }

 private:
  struct column_t {
    std::vector<char> buf;
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;
  };

  error::Result<const column_t*> col(int column) const {
    if (!current_) return error::Error("sql: no current row");
    if (column < 0 || static_cast<size_t>(column) >= cols_.size()) {
      return error::Error("sql: column " + std::to_string(column) +
                          " out of range");
    }
    return &cols_[static_cast<size_t>(column)];
  }

  clock::Context& ctx_;
  StmtPtr stmt_;
  ResPtr meta_;
  std::vector<column_t> cols_;
  std::vector<MYSQL_BIND> binds_;
  std::optional<error::Error> err_;
  bool current_ = false;
};

// Where the connector dials: a host and port for TCP, a socket path for unix.
struct endpoint {
  std::string host;  // "" for a socket
  unsigned int port = 0;
  std::string socketPath;  // "" for TCP
};

error::Result<endpoint> endpointOf(const Dsn& dsn) {
  endpoint e;
  if (dsn.net == "unix") {
    e.socketPath = dsn.addr;
    return e;
  }
  auto split = SplitHostPort(dsn.addr);
  if (!split) return error::Error("sql: invalid server address");
  e.host = std::string(split->host);
  std::string_view digits = split->port;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), e.port);
  if (ec != std::errc() || end != digits.data() + digits.size() ||
      digits.empty() || e.port > 65535) {
    return error::Error("sql: invalid server address");
  }
  return e;
}

// Sets every connector option that the DSN and the context decide before the
// login; the connect timeout never outlasts the context.
void setOptions(MYSQL* m, const Dsn& dsn, clock::Context& ctx) {
  unsigned int proto =
      dsn.net == "unix" ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &proto);
  int64_t remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(ctx.remaining())
          .count();
  unsigned int ct = timeoutSeconds(remaining);
  if (auto t = dsnTimeout(dsn.timeoutValue)) ct = std::min(ct, *t);
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &ct);
  if (auto t = dsnTimeout(dsn.readTimeoutValue)) {
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &*t);
  }
  if (auto t = dsnTimeout(dsn.writeTimeoutValue)) {
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &*t);
  }
  std::string charset = dsn.charset.empty() ? "utf8mb4" : dsn.charset;
  // A list of candidates ("utf8mb4,utf8") takes the first.
  charset = charset.substr(0, charset.find(','));
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, charset.c_str());
  my_bool off = 0, on = 1;
  unsigned int noInfile = 0;
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &noInfile);
  mysql_optionsv(m, MYSQL_OPT_RECONNECT, &off);
  if (dsn.maxAllowedPacket > 0) {
    unsigned long packet = static_cast<unsigned long>(dsn.maxAllowedPacket);
    mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &packet);
  }
  if (dsn.tls == "true" || dsn.tls == "skip-verify") {
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
    my_bool verify = dsn.tls == "true" ? 1 : 0;
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  } else if (dsn.tls == "preferred") {
    // Encrypt when the server offers it; the server is not authenticated.
    mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
  }
  // Only the logins this layer carries itself, whatever the server asks
  // for: no sha256_password or client_ed25519 (each would give the server
  // the password, or what stands for it, on the server's own terms), no
  // pre-4.1 scramble. The connector matches a name as a part of this text,
  // so a name that is only a part of one of these finds no plugin and ends
  // the login.
  std::string allowed = "caching_sha2_password";
  if (dsn.allowNativePasswords) allowed += ",mysql_native_password";
  if (dsn.allowCleartextPasswords) allowed += ",mysql_clear_password";
  mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, allowed.c_str());
  // The connector looks a method up in its plugin directory before it checks
  // it against the list above, and Debian's libmariadb3 installs one full of
  // them: a directory below a device cannot exist, so no plugin is ever
  // loaded, whatever the host has installed. (The environment's choice of
  // directory and plugins is removed before the library starts: see
  // platform/process.)
  mysql_optionsv(m, MYSQL_PLUGIN_DIR, noPluginDirectory);
  mysql_optionsv(m, MYSQL_INIT_COMMAND, strictSession);
  mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0);
}

// The error of a login that the client refused itself; the connector's
// number (its own, or the server's when the server ended it) is kept.
error::Error refusedLogin(Login::Refusal why, unsigned int code) {
  switch (why) {
    case Login::Refusal::FullPathNeedsKey:
      return sqlError(
          "the server needs the full caching_sha2_password login over plain "
          "TCP, and no server key is pinned",
          code);
    case Login::Refusal::KeyMismatch:
      return sqlError("the server's RSA key is not the pinned one", code);
    case Login::Refusal::WeakKey:
      return sqlError("the server's RSA key has fewer than 2048 bits", code);
    case Login::Refusal::UnusableKey:
      return sqlError("the server sent no usable RSA public key", code);
    case Login::Refusal::PinnedKeyUnusable:
    case Login::Refusal::None:
      break;
  }
  return sqlError("cannot connect to the database server", code);
}

// One server connection, made on first use.
class connection {
 public:
  connection(Dsn dsn, LoginPolicy policy, std::optional<error::Error> pinError)
      : dsn_(std::move(dsn)),
        policy_(std::move(policy)),
        pinError_(std::move(pinError)) {}

  // Connects if needed. Never called inside a transaction after a failure:
  // a lost connection there must stay lost so that nothing half-done is
  // silently continued on a new one.
  error::Result<MYSQL*> ensure(clock::Context& ctx) {
    if (ctx.done()) return contextError();
    if (m_) return m_.get();
    if (pinError_) {
      last_ = Login{.refusal = Login::Refusal::PinnedKeyUnusable};
      return *pinError_;
    }
    MysqlPtr m(mysql_init(nullptr));
    if (!m) return error::Error("sql: out of memory");
    if (!RegisterLogins(m.get())) {
      return sqlError("cannot register the built-in logins",
                      mysql_errno(m.get()));
    }
    setOptions(m.get(), dsn_, ctx);
    auto to = endpointOf(dsn_);
    if (!to.ok()) return to.error();
    unsigned long flags = dsn_.clientFoundRows ? CLIENT_FOUND_ROWS : 0;
    MYSQL* ok = nullptr;
    LoginScope scope(m.get(), policy_, last_);
    int status = mysql_real_connect_start(
        &ok, m.get(), to->host.empty() ? nullptr : to->host.c_str(),
        dsn_.user.c_str(), dsn_.password.c_str(),
        dsn_.dbname.empty() ? nullptr : dsn_.dbname.c_str(), to->port,
        to->socketPath.empty() ? nullptr : to->socketPath.c_str(), flags);
    if (!connectWithin(ctx, m.get(), status, &ok)) {
      last_.method = Login::Method::None;
      return contextError();
    }
    if (!ok) {
      last_.method = Login::Method::None;
      return refusedLogin(last_.refusal, mysql_errno(m.get()));
    }
    // The logins that this layer carries record themselves; of the allowed
    // methods only the connector's own native one is left.
    if (last_.method == Login::Method::None) {
      last_.method = Login::Method::Native;
    }
    m_ = std::move(m);
    return m_.get();
  }

  // The server's own number for this session (CONNECTION_ID(), not the
  // greeting's, which a relay in front of the server may have made up), or
  // 0 when it cannot be read. Bounded by ctx.
  unsigned long long sessionId(clock::Context& ctx) const {
    if (!m_) return 0;
    boundCall bound(ctx, m_.get());
    static constexpr std::string_view ask = "SELECT CONNECTION_ID()";
    if (mysql_real_query(m_.get(), ask.data(), ask.size()) != 0) return 0;
    ResPtr res(mysql_store_result(m_.get()));
    if (!res || bound.fired()) return 0;
    MYSQL_ROW row = mysql_fetch_row(res.get());
    unsigned long long id = 0;
    if (row == nullptr || row[0] == nullptr) return 0;
    const char* end = row[0] + std::strlen(row[0]);
    auto [p, ec] = std::from_chars(row[0], end, id);
    return ec == std::errc() && p == end ? id : 0;
  }

  // Ends the server's session id from a connection of its own, within
  // limit, for a session that this side has cut off while the server may
  // still work for it: a statement waiting for a row lock goes on waiting,
  // with the rows it has locked, until the server next writes to the socket.
  // Best effort: the session may already be gone, and errors are dropped.
  void endOnServer(unsigned long long id,
                   std::chrono::milliseconds limit) const {
    if (id == 0) return;
    static const clock::SteadyClock steady;
    clock::Context ctx(steady, limit);
    connection side(dsn_, policy_, pinError_);
    auto m = side.ensure(ctx);
    if (!m.ok()) return;
    boundCall bound(ctx, *m);
    const std::string kill = "KILL CONNECTION " + std::to_string(id);
    (void)mysql_real_query(*m, kill.data(), kill.size());
  }

  // After a lost connection outside a transaction, the next use reconnects.
  void forget() { m_.reset(); }
  bool connected() const { return m_ != nullptr; }
  MYSQL* raw() const { return m_.get(); }
  void close() { m_.reset(); }
  const Login& last() const { return last_; }

 private:
  Dsn dsn_;
  LoginPolicy policy_;
  std::optional<error::Error> pinError_;
  Login last_;
  MysqlPtr m_;
};

// A failed statement's error number is left in code: the connector keeps a
// server error that ended the session (4031) on the statement only.
error::Result<StmtPtr> prepareAndRun(clock::Context& ctx, MYSQL* m,
                                     std::string_view sql,
                                     const std::vector<Value>& params,
                                     bool storeRows, unsigned int& code) {
  boundCall bound(ctx, m);
  StmtPtr stmt(mysql_stmt_init(m));
  if (!stmt) return sqlError("cannot create statement", mysql_errno(m));
  auto failure = [&](const char* what) -> error::Error {
    code = mysql_stmt_errno(stmt.get());
    if (bound.fired()) return contextError();
    return sqlError(what, code);
  };
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size())) {
    return failure("cannot prepare statement");
  }
  if (mysql_stmt_param_count(stmt.get()) != params.size()) {
    return error::Error("sql: wrong number of statement parameters");
  }
  std::vector<MYSQL_BIND> binds(params.size());
  std::vector<long long> ints(params.size());
  std::vector<unsigned long> lengths(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    MYSQL_BIND& b = binds[i];
    std::memset(&b, 0, sizeof b);
    if (const auto* v = std::get_if<int64_t>(&params[i])) {
      ints[i] = *v;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &ints[i];
    } else {
      const std::string& s = std::get<std::string>(params[i]);
      lengths[i] = s.size();
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(s.data());
      b.buffer_length = s.size();
      b.length = &lengths[i];
    }
  }
  if (!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data())) {
    return failure("cannot bind statement parameters");
  }
  if (mysql_stmt_execute(stmt.get())) return failure("statement failed");
  if (storeRows) {
    my_bool on = 1;
    mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &on);
    // The rows are taken in whole while the call is bound to the context;
    // the few dozen rows of these statements fit in memory easily.
    if (mysql_stmt_store_result(stmt.get())) return failure("cannot read rows");
  }
  if (bound.fired()) return contextError();
  return stmt;
}

error::Result<std::unique_ptr<Rows>> runQuery(clock::Context& ctx, MYSQL* m,
                                              std::string_view sql,
                                              const std::vector<Value>& params,
                                              unsigned int& code) {
  auto stmt = prepareAndRun(ctx, m, sql, params, true, code);
  if (!stmt.ok()) return stmt.error();
  ResPtr meta(mysql_stmt_result_metadata(stmt->get()));
  if (!meta) return error::Error("sql: statement returned no rows");
  return std::unique_ptr<Rows>(std::make_unique<stmtRows>(
      ctx, std::move(stmt).value(), std::move(meta)));
}

error::Result<int64_t> runExec(clock::Context& ctx, MYSQL* m,
                               std::string_view sql,
                               const std::vector<Value>& params,
                               unsigned int& code) {
  auto stmt = prepareAndRun(ctx, m, sql, params, false, code);
  if (!stmt.ok()) return stmt.error();
  return static_cast<int64_t>(mysql_stmt_affected_rows(stmt->get()));
}

// The query and exec of the pool and of a transaction: each runs one
// statement on the connection that usable() lends, and afterFailure() hears
// of a failure (a lost connection is forgotten or marked broken).
template <class Interface>
class onConnection : public Interface {
 public:
  error::Result<std::unique_ptr<Rows>> query(
      clock::Context& ctx, std::string_view sql,
      const std::vector<Value>& params) final {
    return run(ctx, [&](MYSQL* m, unsigned int& code) {
      return runQuery(ctx, m, sql, params, code);
    });
  }

  error::Result<int64_t> exec(clock::Context& ctx, std::string_view sql,
                              const std::vector<Value>& params) final {
    return run(ctx, [&](MYSQL* m, unsigned int& code) {
      return runExec(ctx, m, sql, params, code);
    });
  }

 protected:
  virtual error::Result<MYSQL*> usable(clock::Context& ctx) = 0;
  virtual void afterFailure(unsigned int code) = 0;

 private:
  template <class Run>
  auto run(clock::Context& ctx, Run statement)
      -> decltype(statement(nullptr, std::declval<unsigned int&>())) {
    auto m = usable(ctx);
    if (!m.ok()) return m.error();
    unsigned int code = 0;
    auto r = statement(*m, code);
    if (!r.ok()) afterFailure(code);
    return r;
  }
};

class mariaTransaction final : public onConnection<Transaction> {
 public:
  mariaTransaction(clock::Context& ctx, connection& conn,
                   std::atomic<bool>& open, unsigned long long session)
      : ctx_(ctx), conn_(conn), open_(open), session_(session) {
    // A deadline that passes while the transaction is open drops the
    // connection: the server then rolls back whatever was done.
    my_socket fd = mysql_get_socket(conn_.raw());
    watch_ = ctx.watch([fd] {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    });
  }
  ~mariaTransaction() override { rollback(); }

  error::Result<void> commit() override {
    if (finished_) {
      return error::Error(
          "sql: transaction has already been committed or rolled back");
    }
    finished_ = true;
    auto m = usable(ctx_);
    if (!m.ok()) {
      release();
      return m.error();
    }
    boundCall bound(ctx_, *m);
    bool failed = mysql_commit(*m) != 0;
    unsigned int code = mysql_errno(*m);
    bool fired = bound.fired() || watch_->fired();
    release();
    if (fired) {
      conn_.forget();
      return contextError();
    }
    if (failed) {
      if (connectionLost(code)) conn_.forget();
      return sqlError("commit failed", code);
    }
    return error::Ok();
  }

  void rollback() override {
    if (finished_) return;
    finished_ = true;
    // The context's end may have cut a statement through the statement's own
    // watch before this one's has run: the context itself says so.
    if (watch_->fired() || ctx_.done()) {
      // Cut off by the end of the context, perhaps in a lock wait: the
      // server is told at once, so that it rolls back now and lets go of
      // the rows, and a run started right after does not wait behind it.
      // The watch goes first: it holds the socket's number, which the
      // connection that tells the server may be given again.
      release();
      conn_.forget();
      conn_.endOnServer(session_, endLimit);
      return;
    }
    if (broken_ || !conn_.connected()) {
      // The server rolls back on its own when the connection goes.
      conn_.forget();
    } else if (mysql_rollback(conn_.raw()) != 0) {
      conn_.forget();
    }
    release();
  }

 private:
  error::Result<MYSQL*> usable(clock::Context& ctx) override {
    if (finished_ && !conn_.connected()) {
      return error::Error("sql: transaction is over");
    }
    if (broken_ || watch_->fired()) return contextErrorOr();
    if (ctx.done()) return contextError();
    return conn_.raw();
  }
  // A lost connection stays lost: nothing half-done continues on a new one.
  void afterFailure(unsigned int code) override {
    if (connectionLost(code) || connectionLost(mysql_errno(conn_.raw())) ||
        watch_->fired()) {
      broken_ = true;
    }
  }

  error::Error contextErrorOr() const {
    return watch_->fired()
               ? contextError()
               : error::Error("sql: connection lost during transaction");
  }

  void release() {
    watch_.reset();
    open_ = false;
  }

  clock::Context& ctx_;
  connection& conn_;
  std::atomic<bool>& open_;
  // How long ending the session on the server may take, past the context.
  static constexpr std::chrono::milliseconds endLimit{3000};

  std::unique_ptr<clock::Context::Watch> watch_;
  unsigned long long session_;
  bool finished_ = false;
  bool broken_ = false;
};

class mariaDatabase final : public onConnection<Database> {
 public:
  mariaDatabase(Dsn dsn, LoginPolicy policy,
                std::optional<error::Error> pinError)
      : conn_(std::move(dsn), std::move(policy), std::move(pinError)) {}
  ~mariaDatabase() override { close(); }

  error::Result<std::unique_ptr<Transaction>> begin(
      clock::Context& ctx) override {
    // A connection that the server dropped while it sat idle (a restart, an
    // idle timeout) is replaced once: nothing has been done on it yet, and a
    // transaction begun on a lost session does not exist.
    for (bool retry = conn_.connected();; retry = false) {
      auto m = usable(ctx);
      if (!m.ok()) return m.error();
      boundCall bound(ctx, *m);
      // Read write said outright: a server whose sessions are read-only by
      // default would otherwise give a transaction whose locking reads and
      // updates all fail, and the caller would take that for changed rows.
      static constexpr std::string_view start = "START TRANSACTION READ WRITE";
      if (mysql_real_query(*m, start.data(), start.size()) == 0) break;
      unsigned int code = mysql_errno(*m);
      bool fired = bound.fired();
      afterFailure(code);
      if (fired) return contextError();
      if (retry && connectionLost(code)) continue;
      return sqlError("cannot begin transaction", code);
    }
    inTransaction_ = true;
    return std::unique_ptr<Transaction>(std::make_unique<mariaTransaction>(
        ctx, conn_, inTransaction_, conn_.sessionId(ctx)));
  }

  void close() override { conn_.close(); }
  Login lastLogin() const override { return conn_.last(); }

 private:
  error::Result<MYSQL*> usable(clock::Context& ctx) override {
    if (inTransaction_) {
      // One connection serves the run; it is busy until the transaction ends.
      return error::Error("sql: the connection is inside a transaction");
    }
    return conn_.ensure(ctx);
  }
  void afterFailure(unsigned int code) override {
    if (conn_.connected() &&
        (connectionLost(code) || connectionLost(mysql_errno(conn_.raw())))) {
      conn_.forget();
    }
  }

  connection conn_;
  std::atomic<bool> inTransaction_{false};
};

// A PEM public key of 4096 bits is under 1 KiB; a file of 16 KiB or more
// holds no key.
constexpr size_t pinnedKeyLimit = 16 * 1024;

// The pinned key, read once as the pool opens; a fault is kept for the
// first login, which fails with it, so that the caller hears of it where it
// hears of a refused login.
error::Result<std::string> readPinnedKey(const std::string& path) {
  const error::Error unusable(
      "sql: the pinned server key (serverPubKey) cannot be used");
  common::Fd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return unusable;
  auto read = fs::ReadRegularAtMost(fd, pinnedKeyLimit - 1, path);
  auto* pem = std::get_if<std::string>(&read);
  if (pem == nullptr || !CheckPinnableKey(*pem).ok()) return unusable;
  return std::move(*pem);
}

}  // namespace

error::Result<std::unique_ptr<Database>> MariaDbConnector::open(
    const Dsn& dsn) {
  if (dsn.net != "tcp" && dsn.net != "unix") {
    return error::Error("sql: unsupported network");
  }
  LoginPolicy policy;
  policy.allowPublicKeyRetrieval = dsn.allowPublicKeyRetrieval;
  policy.verifiedTls = dsn.tls == "true";
  std::optional<error::Error> pinError;
  if (!dsn.serverPubKey.empty()) {
    auto pem = readPinnedKey(dsn.serverPubKey);
    if (pem.ok()) {
      policy.pinnedKey = std::move(pem).value();
    } else {
      pinError = pem.error();
    }
  }
  return std::unique_ptr<Database>(std::make_unique<mariaDatabase>(
      dsn, std::move(policy), std::move(pinError)));
}

LibraryGuard::LibraryGuard() { mysql_library_init(0, nullptr, nullptr); }
LibraryGuard::~LibraryGuard() { mysql_library_end(); }

}  // namespace platform::mysql
