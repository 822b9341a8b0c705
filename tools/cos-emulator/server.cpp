/*
 * Answers the emulator's two sides from one shared state, which a single mutex guards. On the TLS
 * side a request is logged first, then routed to an operation and key, refused on the spot if that
 * fails, and otherwise run through the first matching fault, which may answer in the operation's
 * place or spoil its result. The log entry is written early and completed by sequence number once
 * the outcome is known. The control side fills, reads and clears the same objects, site files,
 * faults and log. The lock is taken in short stretches and not held while a fault waits, so a
 * delayed request does not hold up the others.
 */
#include "tools/cos-emulator/server.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace emulator {
namespace {

// Internal marker from a handler to the post-routing handler in main.cpp, which removes it
// together with Content-Type. The same literal is spelled out there, so the two must change
// together.
constexpr const char* DropContentType = "X-Emulator-Drop-Content-Type";

// Works in one pass over the input, so the ampersands it adds are not escaped again: a<b&c becomes
// a&lt;b&amp;c. Error documents need it because they repeat the path the client sent.
std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// MD5 of the bytes as lower-case hex, with the double quotes as part of the value: 16 digest bytes
// give 34 characters. The three-byte buffer holds two digits and the terminating NUL.
std::string etagOf(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr);
  std::string out = "\"";
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out + "\"";
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The form of the Date header: "Mon, 04 Jan 2027 14:00:00 GMT".
std::string httpDate(std::int64_t unix) {
  const std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  // The reentrant form fills the caller's own struct, as several requests may format a date at
  // once.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Splits at the first question mark and decodes nothing: /a?x=1?y gives /a and x=1?y. Without a
// question mark the whole target is the path and the query is empty.
void splitTarget(const std::string& target, std::string& path,
                 std::string& query) {
  size_t q = target.find('?');
  path = target.substr(0, q);
  query = q == std::string::npos ? "" : target.substr(q + 1);
}

// Looks for a parameter by its exact, undecoded name, with or without a value: both acl and acl=1
// match "acl", but acls=1 does not.
bool hasParam(const std::string& query, const std::string& name) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    // For the last parameter amp is npos, and the huge count this gives is cut to the end of the
    // string by substr.
    std::string part = query.substr(start, amp - start);
    if (part.substr(0, part.find('=')) == name) return true;
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return false;
}

// Ends the connection with a TCP reset: with a zero linger time the close
// that dup2 performs on the connected socket sends RST. The descriptor
// number stays valid (now an unconnected socket), so the server's own
// cleanup later does no harm.
void resetConnection(const SSL* ssl) {
  if (ssl == nullptr) return;
  int fd = SSL_get_fd(ssl);
  if (fd < 0) return;
  // Linger must be set before dup2, since dup2 is what closes the connected socket.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  int spare = socket(AF_INET, SOCK_STREAM, 0);
  if (spare < 0) return;
  dup2(spare, fd);
  close(spare);
}

// The request's headers as they were on the wire: httplib adds the
// addresses itself.
HeaderList wireHeaders(const httplib::Request& req) {
  // A header sent more than once keeps one entry per occurrence. The log and the signature check
  // both work from this list.
  HeaderList out;
  for (const auto& [k, v] : req.headers) {
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" ||
        k == "LOCAL_PORT") {
      continue;
    }
    out.emplace_back(k, v);
  }
  return out;
}

}  // namespace

// Reads seq_ without locking, so the caller must hold mu_ and have advanced the counter already.
// Number 26 in process 4242 gives NjEmu00001a_4242; the process id tells separate runs apart.
std::string Emulator::newRequestId() {
  char buf[64];
  snprintf(buf, sizeof buf, "NjEmu%06llx_%d",
           static_cast<unsigned long long>(seq_), static_cast<int>(getpid()));
  return buf;
}

// Only fills in the response; logging the status is left to the caller. The texts are escaped
// here, so callers pass them as they are.
void Emulator::answerError(httplib::Response& res, int status,
                           const std::string& code, const std::string& message,
                           const std::string& resource,
                           const std::string& requestId) {
  res.status = status;
  res.set_content(
      "<?xml version='1.0' encoding='utf-8' ?>\n<Error>\n"
      "  <Code>" +
          xmlEscape(code) +
          "</Code>\n"
          "  <Message>" +
          xmlEscape(message) +
          "</Message>\n"
          "  <Resource>" +
          xmlEscape(resource) +
          "</Resource>\n"
          "  <RequestId>" +
          xmlEscape(requestId) +
          "</RequestId>\n"
          "  <TraceId>emulator-trace-" +
          xmlEscape(requestId) + "</TraceId>\n</Error>",
      "application/xml");
}

// The earliest added fault that matches wins, even if a later one names the key exactly and this
// one has "*".
std::optional<Fault> Emulator::takeFault(const std::string& op,
                                         const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || (it->key != "*" && it->key != key)) continue;
    Fault f = *it;
    // A positive count is used up by each match: with times 2 the first request leaves 1, the
    // second leaves 0 and removes the fault. A count of -1 is left alone. The copy is taken first
    // because erase destroys the element, and the iterator is not used afterwards.
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

void Emulator::serve(const httplib::Request& req, httplib::Response& res) {
  std::uint64_t seq;
  std::string requestId;
  {
    std::lock_guard<std::mutex> lock(mu_);
    LogEntry e;
    // Counter, request id and log entry belong to one locked step, so entries stand in the log in
    // sequence order.
    e.seq = seq = ++seq_;
    e.method = req.method;
    e.host = req.get_header_value("Host");
    splitTarget(req.target, e.path, e.query);
    e.headers = wireHeaders(req);
    e.bodyLength = req.body.size();
    e.requestId = requestId = newRequestId();
    log_.push_back(std::move(e));
  }
  // Called with the lock released: the steps below lock mu_ again, and a std::mutex cannot be
  // locked twice by one thread.
  handle(req, res, seq, requestId);
}

// Finds the entry by number, not position, because the control side may have cleared the log
// meanwhile; then nothing is updated. Clearing does not restart seq_, so a late call cannot hit a
// newer request's entry.
void Emulator::finish(std::uint64_t seq, const std::string& op, int status) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& e : log_) {
    if (e.seq == seq) {
      e.op = op;
      e.status = status;
    }
  }
}

void Emulator::handle(const httplib::Request& req, httplib::Response& res,
                      std::uint64_t seq, const std::string& requestId) {
  res.set_header("x-cos-request-id", requestId);
  // Uses the same shifted clock as the signature check, so a client can learn the offset from this
  // header.
  res.set_header("Date", httpDate(unixNow() + config_.clockOffset));

  const std::string host = LowerCase(req.get_header_value("Host"));
  // Answered before routing, so no signature is checked and no fault applies here.
  if (!config_.redirectHost.empty() && host == config_.redirectHost) {
    res.status = 200;
    res.set_content("redirect target", "text/plain");
    finish(seq, "redirect-target", 200);
    return;
  }
  Call c{req, res, requestId, "", "", "", ""};
  if (!route(c)) {
    finish(seq, c.op, res.status);
    return;
  }
  // The operations capture c by reference, which is fine because they run before this function
  // returns. The last branch is "acl", the one operation left that route lets through.
  std::function<void()> operation;
  if (c.op == "site") {
    operation = [this, &c] { getSiteFile(c); };
  } else if (c.op == "lookup" || c.op == "public") {
    operation = [this, &c] { getObject(c); };
  } else if (c.op == "put") {
    operation = [this, &c] { putObject(c); };
  } else {
    operation = [this, &c] { putAcl(c); };
  }
  // The operation is named before it is answered: a client that a fault
  // leaves without an answer may look at the log before the handler ends.
  finish(seq, c.op, 0);
  // The fault is taken only now, so requests refused by route do not use up its count.
  const int status = withFault(takeFault(c.op, c.key), c, operation);
  finish(seq, c.op, status);
}

// Checks run in a fixed order: host, path, signature, method, then key. The first that fails
// decides both the answer and the logged operation.
bool Emulator::route(Call& c) {
  const httplib::Request& req = c.req;
  httplib::Response& res = c.res;
  const std::string& requestId = c.requestId;
  // A request refused here is logged under this operation.
  auto refuse = [&c](const std::string& op) {
    c.op = op;
    return false;
  };
  // Only the received host is lowered, so the configured names must be in lower case already to
  // match.
  const std::string host = LowerCase(req.get_header_value("Host"));
  const bool onBucket = host == config_.bucketHost;
  const bool onPublic = host == config_.publicHost;
  std::string rawQuery;
  splitTarget(req.target, c.rawPath, rawQuery);
  if (!config_.siteHost.empty() && host == config_.siteHost) {
    if (req.method != "GET") {
      res.status = 405;
      res.set_content("method not allowed\n", "text/plain");
      return refuse("site");
    }
    c.op = "site";
    // Site files are looked up by the raw path, with its leading slash and any percent escapes
    // kept.
    c.key = c.rawPath;
    return true;
  }
  if (!onBucket && !onPublic) {
    answerError(res, 404, "NoSuchBucket",
                "The specified bucket does not exist.", c.rawPath, requestId);
    return refuse("");
  }
  if (!PercentDecode(c.rawPath, c.pathname) || c.pathname.empty() ||
      c.pathname[0] != '/') {
    answerError(res, 400, "InvalidURI", "Couldn't parse the specified URI.",
                c.rawPath, requestId);
    return refuse("");
  }
  const bool isRead = req.method == "GET" || req.method == "HEAD";
  if (onPublic) {
    // The added slash makes the prefix end at a path segment: with /P, the path /P/a.png gives key
    // a.png, while /Pa.png is refused. An empty prefix leaves just the leading slash to strip.
    const std::string prefix = config_.publicPrefix + "/";
    if (c.pathname.compare(0, prefix.size(), prefix) != 0) {
      answerError(res, 404, "NoSuchKey", "The specified key does not exist.",
                  c.pathname, requestId);
      return refuse("public");
    }
    c.key = c.pathname.substr(prefix.size());
    c.op = "public";
  } else {
    c.key = c.pathname.substr(1);
    // Either form of signature makes the request a signed one, so a bad signature is refused even
    // where an anonymous read would have succeeded.
    const bool isSigned = req.has_header("Authorization") ||
                          hasParam(rawQuery, "q-sign-algorithm");
    if (isSigned) {
      Received got{req.method, req.target, wireHeaders(req)};
      Verdict v =
          VerifySignature(got, config_.keys, unixNow() + config_.clockOffset);
      if (!v.ok) {
        answerError(res, v.status, v.code, v.message, c.pathname, requestId);
        return refuse("signature");
      }
      if (isRead) {
        c.op = "lookup";
      } else if (req.method == "PUT") {
        c.op = hasParam(rawQuery, "acl") ? "acl" : "put";
      }
    } else if (isRead) {
      c.op = "public";
    } else {
      answerError(res, 403, "AccessDenied", "Access Denied.", c.pathname,
                  requestId);
      return refuse("");
    }
  }
  // A signed request with another method, such as DELETE, arrives here with an empty op. A write
  // on the public host arrives as "public".
  if (c.op.empty() || (c.op == "public" && !isRead)) {
    answerError(res, 405, "MethodNotAllowed",
                "The specified method is not allowed.", c.pathname, requestId);
    return refuse(c.op);
  }
  if (c.key.empty()) {
    answerError(res, 400, "InvalidRequest",
                "Bucket operations are not emulated.", c.pathname, requestId);
    return refuse(c.op);
  }
  return true;
}

void Emulator::getObject(Call& c) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = objects_.find(c.key);
  if (it == objects_.end()) {
    answerError(c.res, 404, "NoSuchKey", "The specified key does not exist.",
                c.pathname, c.requestId);
    return;
  }
  const Object& o = it->second;
  // Signed lookups skip this test, as route has verified them. An object's own setting comes
  // first; "default" follows the bucket-wide switch.
  if (c.op == "public" && o.acl != "public-read" &&
      !(o.acl == "default" && bucketPublic_)) {
    answerError(c.res, 403, "AccessDenied", "Access Denied.", c.pathname,
                c.requestId);
    return;
  }
  c.res.status = 200;
  c.res.set_content(o.bytes, o.contentType);
  // An object stored without a type must be answered without the header, which the marker brings
  // about.
  if (o.contentType.empty()) c.res.set_header(DropContentType, "1");
  if (!o.cacheControl.empty())
    c.res.set_header("Cache-Control", o.cacheControl);
  c.res.set_header("ETag", etagOf(o.bytes));
}

void Emulator::putObject(Call& c) {
  const httplib::Request& req = c.req;
  std::lock_guard<std::mutex> lock(mu_);
  const bool forbid =
      LowerCase(req.get_header_value("x-cos-forbid-overwrite")) == "true";
  if (!req.has_header("Content-Length")) {
    answerError(c.res, 411, "MissingContentLength",
                "You must provide the Content-Length HTTP header.", c.pathname,
                c.requestId);
    return;
  }
  // Check and store happen under one lock, so of two simultaneous create-only uploads of a key
  // just one succeeds. Without the header an existing object is replaced.
  if (forbid && objects_.count(c.key) != 0) {
    answerError(c.res, 409, "FileAlreadyExists", "File already exists.",
                c.pathname, c.requestId);
    return;
  }
  Object o;
  o.bytes = req.body;
  o.contentType = req.has_header("Content-Type")
                      ? req.get_header_value("Content-Type")
                      : "application/octet-stream";
  o.cacheControl = req.get_header_value("Cache-Control");
  if (req.has_header("x-cos-acl")) o.acl = req.get_header_value("x-cos-acl");
  c.res.status = 200;
  // Must come before the move below, which takes the bytes away.
  c.res.set_header("ETag", etagOf(o.bytes));
  objects_[c.key] = std::move(o);
}

// A missing object is reported before a bad argument. An absent x-cos-acl header reads as empty
// and is refused as invalid.
void Emulator::putAcl(Call& c) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string acl = c.req.get_header_value("x-cos-acl");
  auto it = objects_.find(c.key);
  if (it == objects_.end()) {
    answerError(c.res, 404, "NoSuchKey", "The specified key does not exist.",
                c.pathname, c.requestId);
  } else if (acl != "default" && acl != "private" && acl != "public-read") {
    answerError(c.res, 400, "InvalidArgument", "Invalid x-cos-acl.", c.pathname,
                c.requestId);
  } else if (!c.req.body.empty()) {
    answerError(c.res, 400, "InvalidRequest",
                "An ACL document is not emulated.", c.pathname, c.requestId);
  } else {
    it->second.acl = acl;
    c.res.status = 200;
  }
}

void Emulator::getSiteFile(Call& c) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = siteFiles_.find(c.key);
  if (it == siteFiles_.end()) {
    c.res.status = 404;
    c.res.set_content("not found\n", "text/plain");
    return;
  }
  c.res.status = 200;
  c.res.set_content(it->second.bytes, it->second.contentType);
}

// One fault may set several fields. The delay combines with the others; after it, reset comes
// before redirect and redirect before status. These three return without running the operation, so
// a put they hit stores nothing.
int Emulator::withFault(const std::optional<Fault>& fault, Call& c,
                        const std::function<void()>& operation) {
  httplib::Response& res = c.res;
  if (!fault) {
    operation();
    return res.status;
  }
  if (fault->delayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
  }
  if (fault->reset) {
    resetConnection(c.req.ssl);
    res.status = 500;
    return 0;
  }
  if (fault->redirect > 0) {
    res.status = fault->redirect;
    // The raw path keeps its escapes: /a%20b leads to /redirected/a%20b. The query is not carried
    // over.
    res.set_header("Location", "https://" + config_.redirectHost +
                                   "/redirected" + c.rawPath);
    return res.status;
  }
  if (fault->status > 0) {
    if (!fault->code.empty()) {
      answerError(res, fault->status, fault->code, "Injected by the emulator.",
                  c.pathname, c.requestId);
    } else {
      res.status = fault->status;
      if (!fault->body.empty()) res.set_content(fault->body, "text/html");
    }
    return res.status;
  }

  // From here on the operation has taken effect, so a put is stored even if its answer is then
  // spoiled. The ETag still describes the unspoiled bytes.
  operation();
  if (res.status != 200) return res.status;
  // Flips the lowest bit, then appends: the body ab becomes ac, and ac plus a newline if both are
  // set. An empty body has no byte to flip.
  if (!res.body.empty() && fault->flipByte) res.body.back() ^= 0x01;
  if (fault->extraByte) res.body.push_back('\n');
  if (fault->contentType) {
    // set_header adds a further value instead of replacing one, so the old type must go first.
    res.headers.erase("Content-Type");
    if (fault->contentType->empty()) {
      res.set_header(DropContentType, "1");
    } else {
      res.set_header("Content-Type", *fault->contentType);
    }
  }
  if (fault->cutBody) {
    // The status and headers announce the whole body; half of it goes out,
    // and the connection dies while the client reads the rest.
    auto body = std::make_shared<std::string>(std::move(res.body));
    // The provider runs after this function has returned, so it shares ownership of the body. The
    // type is passed to the provider call, which sets the header itself.
    res.body.clear();
    const std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    const SSL* ssl = c.req.ssl;
    res.set_content_provider(
        body->size(), type,
        [body, ssl](size_t, size_t, httplib::DataSink& sink) {
          // A body of 9 bytes is announced as 9, but 4 are sent. The log still shows 200, since
          // the status is recorded before the provider runs.
          sink.write(body->data(), body->size() / 2);
          // Lets the client take in what was sent before the reset, which
          // would otherwise discard it.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          resetConnection(ssl);
          return false;
        });
  }
  return res.status;
}

// Holds the lock throughout, so a client sees each change whole. A path or method not listed gets
// 404.
void Emulator::admin(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(mu_);
  res.status = 200;
  const std::string& p = req.path;
  const std::string key = req.get_param_value("key");
  // The sequence counter is kept, so request ids are not reused after a reset.
  if (p == "/reset" && req.method == "POST") {
    objects_.clear();
    siteFiles_.clear();
    log_.clear();
    faults_.clear();
    bucketPublic_ = false;
  } else if (p == "/object" && req.method == "PUT") {
    // Writes straight into the bucket, replacing any object under the key without the checks of a
    // signed put.
    objects_[key] = DecodeObject(req.params, req.body);
  } else if (p == "/site" && req.method == "PUT") {
    siteFiles_[key] = DecodeObject(req.params, req.body);
  } else if (p == "/object" && req.method == "GET") {
    auto it = objects_.find(key);
    if (it == objects_.end()) {
      res.status = 404;
      return;
    }
    res.set_header(ObjectTypeHeader, it->second.contentType);
    res.set_header(ObjectCacheHeader, it->second.cacheControl);
    res.set_header(ObjectAclHeader, it->second.acl);
    res.set_content(it->second.bytes, "application/octet-stream");
  } else if (p == "/keys" && req.method == "GET") {
    std::vector<std::string> keys;
    for (const auto& [k, o] : objects_) keys.push_back(k);
    res.set_content(EncodeKeys(keys), "text/plain");
  } else if (p == "/log" && req.method == "GET") {
    res.set_content(EncodeLog(log_), "text/plain");
  } else if (p == "/log" && req.method == "DELETE") {
    log_.clear();
  } else if (p == "/fault" && req.method == "POST") {
    Fault f = DecodeFault(req.params);
    // Refused at once, because a fault with an unknown operation would never match a request.
    if (!IsFaultOp(f.op)) {
      res.status = 400;
      res.set_content("unknown op\n", "text/plain");
      return;
    }
    faults_.push_back(std::move(f));
  } else if (p == "/faults" && req.method == "DELETE") {
    faults_.clear();
  } else if (p == "/bucket-public" && req.method == "PUT") {
    bucketPublic_ = req.get_param_value("on") == "1";
  } else {
    res.status = 404;
  }
}

}  // namespace emulator
