/*
 * Sends an HTTPS request on with an Authorization header computed from the outgoing method, path,
 * query and selected headers. send() splits the URL, builds a copy of the request with its headers
 * tidied, gathers the signed subset into a SignInput, adds a time window from the clock and hands
 * the copy to the inner transport. Header values must be final before they are gathered, or the
 * signature would cover something other than what is sent. The inner transport is held by
 * reference and must outlive this object.
 */
#include "platform/cos/signing_transport.hpp"

#include "platform/cos/signature.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <strings.h>
#include <utility>

namespace platform::cos {
namespace {

// Views need not be terminated, so the lengths are compared before strncasecmp reads that many
// bytes from both.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool startsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// Headers outside this set are still sent, but the signature does not cover them.
bool signedHeader(std::string_view name) {
  for (const char* n : {"host", "content-type", "content-length", "content-md5",
                        "cache-control"}) {
    if (equalsNoCase(name, n)) return true;
  }
  return startsNoCase(name, "x-cos-");
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns each %XX into its byte; a malformed or cut-off escape fails the whole string. "%2F" gives
// 2 * 16 + 15 = 47, a '/'. A '+' stays a plus and does not become a space.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must exist before they are read: in "a%4", i is 1 and 1 + 2 reaches the size of
    // 3, so it is refused.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

struct Target {
  std::string host;      // the authority without user information
  std::string pathname;  // decoded
  Pairs query;           // decoded
};

// Splits an absolute https URL as curl sends it: the authority becomes the
// Host header, the path and query go on the request line.
std::optional<Target> splitUrl(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!startsNoCase(url, scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  // A fragment never reaches the server, so a URL carrying one is refused.
  if (url.find('#') != std::string_view::npos) return std::nullopt;
  // The authority may be followed directly by a query. "h:8443?a=1" gives the host "h:8443" with
  // its port, an empty raw path that becomes "/", and the query a=1.
  size_t end = url.find_first_of("/?");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? "" : url.substr(end);
  if (authority.find('@') != std::string_view::npos || authority.empty()) {
    return std::nullopt;
  }
  size_t q = rest.find('?');
  std::string_view rawPath = rest.substr(0, q);
  std::string_view rawQuery =
      q == std::string_view::npos ? "" : rest.substr(q + 1);

  Target t;
  t.host = std::string(authority);
  auto path = percentDecode(rawPath.empty() ? "/" : rawPath);
  if (!path) return std::nullopt;
  t.pathname = std::move(*path);
  // The text is split before it is decoded, so an encoded '&' or '=' stays inside its name or
  // value. "a=1%262&&b" gives ("a", "1&2") and ("b", ""); the empty part between the ampersands is
  // dropped.
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view part = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? "" : rawQuery.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto name = percentDecode(part.substr(0, eq));
    auto value =
        percentDecode(eq == std::string_view::npos ? "" : part.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    t.query.emplace_back(std::move(*name), std::move(*value));
  }
  return t;
}

}  // namespace

std::int64_t SystemUnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SigningTransport::SigningTransport(http::Transport& inner, std::string secretId,
                                   std::string secretKey)
    : SigningTransport(inner, std::move(secretId), std::move(secretKey),
                       SystemUnixNow) {}

SigningTransport::SigningTransport(http::Transport& inner, std::string secretId,
                                   std::string secretKey, UnixClock unixNow)
    : inner_(inner),
      secretId_(std::move(secretId)),
      secretKey_(std::move(secretKey)),
      unixNow_(std::move(unixNow)) {}

error::Result<http::Response> SigningTransport::send(
    clock::Context& ctx, const http::Request& req, const http::Limits& limits) {
  auto target = splitUrl(req.url);
  if (!target) return error::Error("COS request URL cannot be signed");

  // The request is const, so header changes go into a copy. The URL is passed on as given; its
  // decoded parts serve the signature and the default Host.
  http::Request out;
  out.method = req.method;
  out.url = req.url;
  out.body = req.body;
  bool hasHost = false;
  for (const auto& [name, value] : req.headers) {
    // A signature the caller brought along would be sent beside ours.
    if (equalsNoCase(name, "Authorization")) continue;
    if (equalsNoCase(name, "Host")) hasHost = true;
    // The server can only hash the value its parser kept.
    out.headers.emplace_back(name, std::string(trim(value)));
  }
  // This has to come before the signing loop, or the added Host would be left out of the
  // signature.
  if (!hasHost) out.headers.emplace_back("Host", target->host);

  SignInput in;
  in.method = req.method;
  in.pathname = target->pathname;
  in.query = target->query;
  // Reads the outgoing headers rather than the caller's, so trimmed values and the added Host are
  // what gets signed.
  for (const auto& [name, value] : out.headers) {
    if (!signedHeader(name)) continue;
    // Names that differ only in case count as a repeat, and so do two Host headers from the
    // caller. Repeated headers outside the signed set pass through.
    for (const auto& [seen, ignored] : in.headers) {
      if (equalsNoCase(seen, name)) {
        return error::Error("COS request has a repeated signed header");
      }
    }
    in.headers.emplace_back(name, value);
  }
  // With the clock at 10000 the window runs from 9940 to 10840, which leaves 840 seconds after the
  // request.
  const std::int64_t start = unixNow_() - ClockAllowance;
  in.keyTime = KeyTime(start, start + Lifetime);
  out.headers.emplace_back("Authorization",
                           Sign(in, secretId_, secretKey_).authorization);
  return inner_.send(ctx, out, limits);
}

}  // namespace platform::cos
