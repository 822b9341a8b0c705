// The URL parser and writer: the normal form of whatever parses must parse
// again to the same parts and be its own normal form; a refusal is one fixed
// sentence, since a URL may hold a credential.
#include "platform/path/path.hpp"
#include "platform/url/url.hpp"

#include "fuzz/fuzz_support.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::fixedMessages messages(1);
  const std::string_view text = fuzz::bytes(data, size);

  auto u = platform::url::Parse(text);
  if (!u.ok()) {
    messages.see(u.error().message());
    return 0;
  }
  const std::string written = platform::url::String(*u);
  auto again = platform::url::Parse(written);
  if (!again.ok()) {
    std::fprintf(stderr, "String wrote a URL that does not parse: %s\n",
                 written.c_str());
  }
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(platform::url::String(*again) == written);

  FUZZ_CHECK(again->scheme == u->scheme);
  FUZZ_CHECK(again->hasAuthority == u->hasAuthority);
  FUZZ_CHECK(again->hasUserinfo == u->hasUserinfo);
  FUZZ_CHECK(again->userinfo == u->userinfo);
  FUZZ_CHECK(again->host == u->host);
  FUZZ_CHECK(platform::url::Hostname(*again) == platform::url::Hostname(*u));
  FUZZ_CHECK(platform::url::Port(*again) == platform::url::Port(*u));
  // The writer may put "/." or "./" before a path that would otherwise read
  // back as an authority or a scheme; the path means the same.
  if (again->path != u->path) {
    FUZZ_CHECK(again->path == "/." + u->path || again->path == "./" + u->path);
    FUZZ_CHECK(platform::path::Clean(again->path) ==
               platform::path::Clean(u->path));
  }

  // Cleaning is idempotent and never leaves "." or ".." elements behind a
  // root.
  const std::string clean = platform::path::Clean(u->path);
  FUZZ_CHECK(platform::path::Clean(clean) == clean);
  if (!clean.empty() && clean[0] == '/') {
    FUZZ_CHECK(clean.find("/../") == std::string::npos);
    FUZZ_CHECK(clean.find("/./") == std::string::npos);
    FUZZ_CHECK(clean.find("//") == std::string::npos);
  }
  return 0;
}
