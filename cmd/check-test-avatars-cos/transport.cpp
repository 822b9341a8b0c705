/*
 * Forwards each request to the inner transport and files the outcome under the URL's host, where
 * silent() and dateOf() look it up. send() itself does not hold back a request to a silent host,
 * so callers must ask silent() first.
 */
#include "cmd/check-test-avatars-cos/transport.hpp"

#include "platform/url/url.hpp"

#include <ctime>

namespace check {
namespace {

std::string hostOf(const std::string& url) {
  auto u = platform::url::Parse(url);
  // A URL that does not parse is its own key, so the same text still finds its entry.
  return u.ok() ? platform::url::Hostname(*u) : url;
}

// An HTTP date as the store writes it: "Mon, 04 Jan 2027 13:58:07 GMT".
std::optional<int64_t> httpDate(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

platform::error::Result<platform::http::Response> watchedTransport::send(
    platform::clock::Context& ctx, const platform::http::Request& req,
    const platform::http::Limits& limits) {
  const std::string host = hostOf(req.url);
  auto r = inner_.send(ctx, req, limits);
  if (!r.ok()) {
    silent_.insert(host);
  } else if (!dates_.count(host)) {
    // A date that does not parse stores nothing, so the host's next answer is tried.
    if (auto d = httpDate(r->header("Date"))) dates_[host] = *d;
  }
  return r;
}

bool watchedTransport::silent(const std::string& url) const {
  return silent_.count(hostOf(url)) > 0;
}

std::optional<int64_t> watchedTransport::dateOf(const std::string& url) const {
  auto it = dates_.find(hostOf(url));
  if (it == dates_.end()) return std::nullopt;
  return it->second;
}

}  // namespace check
