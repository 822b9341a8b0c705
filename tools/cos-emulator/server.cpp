#include "tools/cos-emulator/server.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace emulator {
namespace {

constexpr const char* kDropContentType = "X-Emulator-Drop-Content-Type";

std::string lowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return s;
}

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

// Log fields travel as tab-separated lines; these bytes are escaped.
std::string logEscape(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (c == '%' || c < 0x20 || c == 0x7f) {
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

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

void splitTarget(const std::string& target, std::string& path,
                 std::string& query) {
  size_t q = target.find('?');
  path = target.substr(0, q);
  query = q == std::string::npos ? "" : target.substr(q + 1);
}

bool hasParam(const std::string& query, const std::string& name) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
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
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  int spare = socket(AF_INET, SOCK_STREAM, 0);
  if (spare < 0) return;
  dup2(spare, fd);
  close(spare);
}

int paramInt(const httplib::Request& req, const char* name, int fallback) {
  if (!req.has_param(name)) return fallback;
  try {
    return std::stoi(req.get_param_value(name));
  } catch (...) {
    return fallback;
  }
}

bool paramFlag(const httplib::Request& req, const char* name) {
  return req.has_param(name) && req.get_param_value(name) == "1";
}

}  // namespace

std::string Emulator::newRequestId() {
  char buf[64];
  snprintf(buf, sizeof buf, "NjEmu%06llx_%d",
           static_cast<unsigned long long>(seq_), static_cast<int>(getpid()));
  return buf;
}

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

std::optional<Fault> Emulator::takeFault(const std::string& op,
                                         const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || (it->key != "*" && it->key != key)) continue;
    Fault f = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

void Emulator::serve(const httplib::Request& req, httplib::Response& res) {
  std::uint64_t seq;
  {
    std::lock_guard<std::mutex> lock(mu_);
    LogEntry e;
    e.seq = seq = ++seq_;
    e.method = req.method;
    e.host = req.get_header_value("Host");
    splitTarget(req.target, e.path, e.query);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these itself; they were never on the wire.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" ||
          k == "LOCAL_PORT") {
        continue;
      }
      e.headers.emplace_back(k, v);
    }
    e.bodyLength = req.body.size();
    e.requestId = newRequestId();
    log_.push_back(std::move(e));
  }
  handle(req, res, seq);
}

void Emulator::handle(const httplib::Request& req, httplib::Response& res,
                      std::uint64_t seq) {
  std::string requestId;
  auto finish = [&](const std::string& op, int status) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& e : log_) {
      if (e.seq == seq) {
        e.op = op;
        e.status = status;
      }
    }
  };
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& e : log_) {
      if (e.seq == seq) requestId = e.requestId;
    }
  }
  res.set_header("x-cos-request-id", requestId);

  const std::string host = lowerCase(req.get_header_value("Host"));
  if (!config_.redirectHost.empty() && host == config_.redirectHost) {
    res.status = 200;
    res.set_content("redirect target", "text/plain");
    finish("redirect-target", 200);
    return;
  }
  const bool onBucket = host == config_.bucketHost;
  const bool onPublic = host == config_.publicHost;
  std::string rawPath, rawQuery, pathname;
  splitTarget(req.target, rawPath, rawQuery);
  if (!onBucket && !onPublic) {
    answerError(res, 404, "NoSuchBucket",
                "The specified bucket does not exist.", rawPath, requestId);
    finish("", res.status);
    return;
  }
  if (!PercentDecode(rawPath, pathname) || pathname.empty() ||
      pathname[0] != '/') {
    answerError(res, 400, "InvalidURI", "Couldn't parse the specified URI.",
                rawPath, requestId);
    finish("", res.status);
    return;
  }
  const bool isRead = req.method == "GET" || req.method == "HEAD";
  std::string key, op;
  if (onPublic) {
    const std::string prefix = config_.publicPrefix + "/";
    if (pathname.compare(0, prefix.size(), prefix) != 0) {
      answerError(res, 404, "NoSuchKey", "The specified key does not exist.",
                  pathname, requestId);
      finish("public", res.status);
      return;
    }
    key = pathname.substr(prefix.size());
    op = "public";
  } else {
    key = pathname.substr(1);
    const bool isSigned = req.has_header("Authorization") ||
                          hasParam(rawQuery, "q-sign-algorithm");
    if (isSigned) {
      Received got{req.method, req.target, {}};
      for (const auto& [k, v] : req.headers) {
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" ||
            k == "LOCAL_PORT") {
          continue;
        }
        got.headers.emplace_back(k, v);
      }
      Verdict v = VerifySignature(got, config_.keys, unixNow());
      if (!v.ok) {
        answerError(res, v.status, v.code, v.message, pathname, requestId);
        finish("signature", res.status);
        return;
      }
      if (isRead) {
        op = "lookup";
      } else if (req.method == "PUT") {
        op = hasParam(rawQuery, "acl") ? "acl" : "put";
      }
    } else if (isRead) {
      op = "public";
    } else {
      answerError(res, 403, "AccessDenied", "Access Denied.", pathname,
                  requestId);
      finish("", res.status);
      return;
    }
  }
  if (op.empty() || (op == "public" && !isRead)) {
    answerError(res, 405, "MethodNotAllowed",
                "The specified method is not allowed.", pathname, requestId);
    finish(op, res.status);
    return;
  }
  if (key.empty()) {
    answerError(res, 400, "InvalidRequest",
                "Bucket operations are not emulated.", pathname, requestId);
    finish(op, res.status);
    return;
  }

  std::optional<Fault> fault = takeFault(op, key);
  if (fault) {
    if (fault->delayMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    }
    if (fault->reset) {
      resetConnection(req.ssl);
      finish(op, 0);
      res.status = 500;
      return;
    }
    if (fault->redirect > 0) {
      res.status = fault->redirect;
      res.set_header("Location", "https://" + config_.redirectHost +
                                     "/redirected" + rawPath);
      finish(op, res.status);
      return;
    }
    if (fault->status > 0) {
      if (!fault->code.empty()) {
        answerError(res, fault->status, fault->code,
                    "Injected by the emulator.", pathname, requestId);
      } else {
        res.status = fault->status;
        if (!fault->body.empty()) res.set_content(fault->body, "text/html");
      }
      finish(op, res.status);
      return;
    }
  }

  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = objects_.find(key);
    if (op == "lookup" || op == "public") {
      if (it == objects_.end()) {
        answerError(res, 404, "NoSuchKey", "The specified key does not exist.",
                    pathname, requestId);
      } else if (op == "public" && it->second.acl != "public-read" &&
                 !(it->second.acl == "default" && bucketPublic_)) {
        answerError(res, 403, "AccessDenied", "Access Denied.", pathname,
                    requestId);
      } else {
        const Object& o = it->second;
        res.status = 200;
        res.set_content(o.bytes, o.contentType);
        if (o.contentType.empty()) res.set_header(kDropContentType, "1");
        if (!o.cacheControl.empty())
          res.set_header("Cache-Control", o.cacheControl);
        res.set_header("ETag", etagOf(o.bytes));
      }
    } else if (op == "put") {
      const bool forbid =
          lowerCase(req.get_header_value("x-cos-forbid-overwrite")) == "true";
      if (!req.has_header("Content-Length")) {
        answerError(res, 411, "MissingContentLength",
                    "You must provide the Content-Length HTTP header.",
                    pathname, requestId);
      } else if (forbid && it != objects_.end()) {
        answerError(res, 409, "FileAlreadyExists", "File already exists.",
                    pathname, requestId);
      } else {
        Object o;
        o.bytes = req.body;
        o.contentType = req.has_header("Content-Type")
                            ? req.get_header_value("Content-Type")
                            : "application/octet-stream";
        o.cacheControl = req.get_header_value("Cache-Control");
        if (req.has_header("x-cos-acl"))
          o.acl = req.get_header_value("x-cos-acl");
        objects_[key] = o;
        res.status = 200;
        res.set_header("ETag", etagOf(o.bytes));
      }
    } else if (op == "acl") {
      const std::string acl = req.get_header_value("x-cos-acl");
      if (it == objects_.end()) {
        answerError(res, 404, "NoSuchKey", "The specified key does not exist.",
                    pathname, requestId);
      } else if (acl != "default" && acl != "private" && acl != "public-read") {
        answerError(res, 400, "InvalidArgument", "Invalid x-cos-acl.", pathname,
                    requestId);
      } else if (!req.body.empty()) {
        answerError(res, 400, "InvalidRequest",
                    "An ACL document is not emulated.", pathname, requestId);
      } else {
        it->second.acl = acl;
        res.status = 200;
      }
    }
  }

  if (fault && res.status == 200) {
    if (!res.body.empty() && fault->flipByte) res.body.back() ^= 0x01;
    if (fault->extraByte) res.body.push_back('\n');
    if (fault->setType) {
      res.headers.erase("Content-Type");
      if (fault->contentType.empty()) {
        res.set_header(kDropContentType, "1");
      } else {
        res.set_header("Content-Type", fault->contentType);
      }
    }
    if (fault->cutBody) {
      // The status and headers announce the whole body; half of it goes out,
      // and the connection dies while the client reads the rest.
      auto body = std::make_shared<std::string>(std::move(res.body));
      res.body.clear();
      const std::string type = res.get_header_value("Content-Type");
      res.headers.erase("Content-Type");
      const SSL* ssl = req.ssl;
      res.set_content_provider(
          body->size(), type,
          [body, ssl](size_t, size_t, httplib::DataSink& sink) {
            sink.write(body->data(), body->size() / 2);
            // Lets the client take in what was sent before the reset, which
            // would otherwise discard it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            resetConnection(ssl);
            return false;
          });
    }
  }
  finish(op, res.status);
}

void Emulator::admin(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(mu_);
  res.status = 200;
  const std::string& p = req.path;
  const std::string key = req.get_param_value("key");
  if (p == "/reset" && req.method == "POST") {
    objects_.clear();
    log_.clear();
    faults_.clear();
    bucketPublic_ = false;
  } else if (p == "/object" && req.method == "PUT") {
    Object o;
    o.bytes = req.body;
    o.contentType = req.get_param_value("type");
    o.cacheControl = req.get_param_value("cache");
    o.acl = req.has_param("acl") ? req.get_param_value("acl") : "default";
    objects_[key] = o;
  } else if (p == "/object" && req.method == "GET") {
    auto it = objects_.find(key);
    if (it == objects_.end()) {
      res.status = 404;
      return;
    }
    res.set_header("X-Object-Content-Type", it->second.contentType);
    res.set_header("X-Object-Cache-Control", it->second.cacheControl);
    res.set_header("X-Object-Acl", it->second.acl);
    res.set_content(it->second.bytes, "application/octet-stream");
  } else if (p == "/keys" && req.method == "GET") {
    std::string out;
    for (const auto& [k, o] : objects_) out += logEscape(k) + "\n";
    res.set_content(out, "text/plain");
  } else if (p == "/log" && req.method == "GET") {
    std::string out;
    for (const LogEntry& e : log_) {
      out += "R\t" + std::to_string(e.seq) + "\t" + logEscape(e.method) + "\t" +
             logEscape(e.host) + "\t" + logEscape(e.path) + "\t" +
             logEscape(e.query) + "\t" + std::to_string(e.bodyLength) + "\t" +
             std::to_string(e.status) + "\t" + logEscape(e.requestId) + "\t" +
             logEscape(e.op) + "\n";
      for (const auto& [k, v] : e.headers) {
        out += "H\t" + logEscape(k) + "\t" + logEscape(v) + "\n";
      }
    }
    res.set_content(out, "text/plain");
  } else if (p == "/log" && req.method == "DELETE") {
    log_.clear();
  } else if (p == "/fault" && req.method == "POST") {
    Fault f;
    f.key = req.has_param("key") ? key : "*";
    f.op = req.get_param_value("op");
    if (f.op != "lookup" && f.op != "put" && f.op != "acl" &&
        f.op != "public") {
      res.status = 400;
      res.set_content("unknown op\n", "text/plain");
      return;
    }
    f.status = paramInt(req, "status", 0);
    f.code = req.get_param_value("code");
    f.body = req.get_param_value("body");
    f.reset = paramFlag(req, "reset");
    f.delayMs = paramInt(req, "delay", 0);
    f.redirect = paramInt(req, "redirect", 0);
    f.setType = req.has_param("type");
    f.contentType = req.get_param_value("type");
    f.flipByte = paramFlag(req, "flip");
    f.extraByte = paramFlag(req, "extra");
    f.cutBody = paramFlag(req, "cut");
    f.times = paramInt(req, "times", -1);
    faults_.push_back(f);
  } else if (p == "/faults" && req.method == "DELETE") {
    faults_.clear();
  } else if (p == "/bucket-public" && req.method == "PUT") {
    bucketPublic_ = req.get_param_value("on") == "1";
  } else {
    res.status = 404;
  }
}

}  // namespace emulator
