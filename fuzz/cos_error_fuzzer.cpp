// The COS error-document reading of the object client: the first two input
// bytes choose a non-2xx status, the rest is the answer's body, and a GET
// Object through a transport that gives that answer must fail with the
// status in its text and, for an error document, the service's record.
#include "platform/clock/clock.hpp"
#include "platform/cos/client.hpp"
#include "platform/http/client.hpp"
#include "platform/url/url.hpp"

#include "fuzz/fuzz_support.hpp"
#include "tests/fakes/fake_transport.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace {

// True when body holds the ASCII text word in one of the widths the XML
// reader decodes: one byte a character (UTF-8, Latin-1), UTF-16 or UTF-32,
// either byte order. The record can only have come from an element named
// so, whatever encoding the document declares or starts with.
bool holdsWord(const std::string& body, std::string_view word) {
  for (size_t width : {1, 2, 4}) {
    for (bool bigEndian : {false, true}) {
      std::string wide;
      for (char c : word) {
        std::string unit(width, '\0');
        unit[bigEndian ? width - 1 : 0] = c;
        wide += unit;
      }
      if (body.find(wide) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static platform::clock::SteadyClock clock;
  static platform::clock::Context ctx(clock, std::chrono::hours(24));

  const int status = 300 + (data[0] << 8 | data[1]) % 300;
  const std::string body(fuzz::bytes(data + 2, size - 2));

  fakes::FakeTransport transport(
      [&](const platform::http::Request&)
          -> platform::error::Result<platform::http::Response> {
        return fakes::MakeResponse(status, body);
      });
  platform::http::Client http(transport, std::chrono::seconds(60));
  platform::url::Url bucket;
  bucket.scheme = "https";
  bucket.hasAuthority = true;
  bucket.host = "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com";
  platform::cos::Client cos(http, bucket);

  auto got = cos.getObject(ctx, "avatars/a.png", 1024);
  FUZZ_CHECK(!got.ok());
  const platform::error::Error& e = got.error();
  const std::string base =
      "COS GET Object failed: HTTP " + std::to_string(status);
  const platform::error::ServiceRecord* record = e.service();
  if (status < 400) {
    // A redirect is never the service's verdict.
    FUZZ_CHECK(record == nullptr);
  }
  if (record == nullptr) {
    FUZZ_CHECK(e.message() == base);
  } else if (record->code.empty()) {
    FUZZ_CHECK(e.message() == base);
  } else {
    FUZZ_CHECK(e.message() == base + " " + record->code);
    // The code and request id come out of the body's Error element.
    FUZZ_CHECK(holdsWord(body, "Error"));
  }
  FUZZ_CHECK(platform::error::FindServiceRecord(e) == record);
  return 0;
}
