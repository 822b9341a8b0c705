#include "platform/http/curl_transport.hpp"

#include "platform/common/owner.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>
#include <strings.h>

namespace platform::http {
namespace {

using CurlPtr = std::unique_ptr<CURL, common::CallRelease<curl_easy_cleanup>>;
using CurlMultiPtr =
    std::unique_ptr<CURLM, common::CallRelease<curl_multi_cleanup>>;
using CurlListPtr =
    std::unique_ptr<curl_slist, common::CallRelease<curl_slist_free_all>>;

// Takes the easy handle out of the multi handle before either is released.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  ~Attached() { curl_multi_remove_handle(multi_, easy_); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

struct Transfer {
  CURL* easy = nullptr;
  clock::Context* ctx = nullptr;
  const Limits* limits = nullptr;
  std::string_view upload;
  size_t uploaded = 0;
  // The final answer's status line and headers are all in.
  bool headersDone = false;
  Response response;
};

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' ||
                        s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t onHeader(char* data, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t len = size * count;
  std::string_view line = trim(std::string_view(data, len));
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line (after an interim 1xx answer): only the final
    // answer's headers count.
    t->response.headers.clear();
    return len;
  }
  if (line.empty()) {
    // The blank line that ends a header block; an interim 1xx answer is
    // followed by the real one.
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) t->headersDone = true;
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  t->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim(line.substr(colon + 1))));
  return len;
}

size_t onBody(char* data, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t len = size * count;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  const size_t limit = status >= 200 && status < 300 ? t->limits->maxBody
                                                     : t->limits->maxErrorBody;
  std::string& body = t->response.body;
  const size_t room = limit > body.size() ? limit - body.size() : 0;
  if (len <= room) {
    body.append(data, len);
    return len;
  }
  // Anything but len stops the transfer; the caller has all it asked for.
  body.append(data, room);
  t->response.truncated = true;
  return room == len ? 0 : room;
}

size_t onUpload(char* buffer, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t n = std::min(size * count, t->upload.size() - t->uploaded);
  std::copy_n(t->upload.data() + t->uploaded, n, buffer);
  t->uploaded += n;
  return n;
}

int onProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(p)->ctx->done() ? 1 : 0;
}

bool validHeaderText(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    return c == '\r' || c == '\n' || c == '\0';
  });
}

bool validHeaderName(std::string_view s) {
  return !s.empty() && validHeaderText(s) &&
         std::none_of(s.begin(), s.end(), [](char c) {
           return c == ':' || c == ';' || c == ' ' || c == '\t';
         });
}

bool hasHeader(const Headers& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& kv) {
    return equalsNoCase(kv.first, name);
  });
}

std::string reason(CURLcode rc) {
  std::string text = curl_easy_strerror(rc);
  if (!text.empty()) {
    text[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// The caller's headers go out as given; curl's own Accept and Expect are
// dropped so that a request carries nothing the caller did not ask for and
// a PUT body goes out without waiting for "100 Continue".
error::Result<CurlListPtr> headerList(const Request& req) {
  CurlListPtr headers;
  auto add = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  for (const auto& [name, value] : req.headers) {
    if (!validHeaderName(name) || !validHeaderText(value)) {
      return error::Error("HTTP request has a malformed header");
    }
    if (equalsNoCase(name, "Content-Length") &&
        value != std::to_string(req.body.size())) {
      return error::Error("HTTP request body length does not match its header");
    }
    // "Name:" would delete the header; "Name;" sends it with no value.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) {
      return error::Error("HTTP request failed (out of memory)");
    }
  }
  for (const char* drop : {"Accept", "Expect"}) {
    if (!hasHeader(req.headers, drop) && !add(std::string(drop) + ":")) {
      return error::Error("HTTP request failed (out of memory)");
    }
  }
  return headers;
}

// Every option of the transfer t on its easy handle, from the request and
// its time limit; one that libcurl refuses fails the whole request before
// anything is sent.
error::Result<void> configure(Transfer& t, const Request& req,
                              curl_slist* headers, long timeoutMs) {
  CURL* e = t.easy;
  bool ok =
      curl_easy_setopt(e, CURLOPT_URL, req.url.c_str()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      // The path goes out as given: a signature covers it, and curl
      // would otherwise fold "/./" and "/../" segments.
      curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) ==
          CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      // A reused connection that turns out dead makes curl send the
      // request again on its own; a create-only PUT must go out once.
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
      // Trust comes from the system bundle file alone; with a CA directory
      // as well, libcurl would parse the bundle again for every request.
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  if (req.method == "GET" || req.method == "HEAD") {
    if (!req.body.empty()) {
      return error::Error("HTTP request has a body on a GET");
    }
    ok = ok && curl_easy_setopt(
                   e, req.method == "GET" ? CURLOPT_HTTPGET : CURLOPT_NOBODY,
                   1L) == CURLE_OK;
  } else {
    // From memory, with the length announced up front: no chunked encoding.
    ok = ok && curl_easy_setopt(e, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_READFUNCTION, onUpload) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_READDATA, &t) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE,
                          static_cast<curl_off_t>(req.body.size())) == CURLE_OK;
    if (req.method != "PUT") {
      ok = ok && validHeaderName(req.method) &&
           curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str()) ==
               CURLE_OK;
    }
  }
  if (!ok) return error::Error("HTTP request could not be built");
  return error::Ok();
}

// Runs the transfer e, already added to m, to its end; curl's own result.
error::Result<CURLcode> perform(clock::Context& ctx, CURLM* m, CURL* e) {
  // Wakes the loop below the moment the context ends, so that a request
  // waiting on a silent peer fails at once rather than at its time limit.
  auto watch = ctx.watch([m] { curl_multi_wakeup(m); });
  CURLcode result = CURLE_OK;
  bool finished = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      return error::Error("HTTP request failed");
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (ctx.done()) return error::Error("HTTP request cancelled");
    if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      return error::Error("HTTP request failed");
    }
  }
  return result;
}

// The answer of a transfer that ended with result, or why there is none.
error::Result<Response> answer(clock::Context& ctx, Transfer& t,
                               CURLcode result) {
  CURL* e = t.easy;
  if (result == CURLE_WRITE_ERROR && t.response.truncated) result = CURLE_OK;
  if (result != CURLE_OK) {
    if (ctx.done()) return error::Error("HTTP request cancelled");
    if (t.headersDone) {
      long status = 0;
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
      t.response.status = static_cast<int>(status);
      t.response.bodyFailed = true;
      return std::move(t.response);
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
      return error::Error("HTTP request timed out");
    }
    return error::Error("HTTP request failed (" + reason(result) + ")");
  }
  // libcurl takes a connection that closes inside the header block for the
  // end of the answer; without the blank line nothing is known to be whole.
  if (!t.headersDone) {
    return error::Error("HTTP request failed (answer cut short)");
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  return std::move(t.response);
}

}  // namespace

CurlGlobal::CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

struct CurlTransport::shared {
  std::mutex mu;
  // Holds the parsed CA store between requests.
  CurlMultiPtr multi;
};

CurlTransport::CurlTransport() : shared_(std::make_unique<shared>()) {}
CurlTransport::~CurlTransport() = default;

error::Result<Response> CurlTransport::send(clock::Context& ctx,
                                            const Request& req,
                                            const Limits& limits) {
  if (ctx.done()) return error::Error("HTTP request cancelled");
  auto remaining =
      std::chrono::ceil<std::chrono::milliseconds>(ctx.remaining());
  const long timeoutMs =
      static_cast<long>(std::max<std::chrono::milliseconds::rep>(
          1, std::min(limits.timeout, remaining).count()));

  Transfer t;
  t.ctx = &ctx;
  t.limits = &limits;
  t.upload = req.body;

  auto headers = headerList(req);
  if (!headers.ok()) return headers.error();

  std::lock_guard<std::mutex> lock(shared_->mu);
  if (!shared_->multi) shared_->multi.reset(curl_multi_init());
  CurlPtr easy(curl_easy_init());
  CurlMultiPtr& multi = shared_->multi;
  if (!easy || !multi) {
    return error::Error("HTTP request failed (out of memory)");
  }
  CURL* e = easy.get();
  t.easy = e;

  if (auto built = configure(t, req, headers->get(), timeoutMs); !built.ok()) {
    return built.error();
  }

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    return error::Error("HTTP request could not be built");
  }
  Attached attached(multi.get(), e);
  auto result = perform(ctx, multi.get(), e);
  if (!result.ok()) return result.error();
  return answer(ctx, t, *result);
}

}  // namespace platform::http
