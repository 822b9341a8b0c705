// The DSN parser: whatever parses must be written back into text that parses
// to the same value, and a refusal must be one of the fixed sentences, since
// a DSN holds the database password.
#include "platform/mysql/dsn.hpp"

#include "fuzz/fuzz_support.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::fixedMessages messages(40);
  const std::string_view text = fuzz::bytes(data, size);

  auto dsn = platform::mysql::ParseDsn(text);
  if (!dsn.ok()) {
    const std::string& m = dsn.error().message();
    FUZZ_CHECK(m.rfind("invalid DSN: ", 0) == 0);
    for (char c : m.substr(13)) {
      FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ');
    }
    messages.see(m);
    return 0;
  }

  const std::string written = platform::mysql::FormatDsn(*dsn);
  auto again = platform::mysql::ParseDsn(written);
  if (!again.ok()) {
    std::fprintf(stderr, "FormatDsn wrote text that does not parse: %s\n",
                 again.error().message().c_str());
  }
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *dsn);
  FUZZ_CHECK(platform::mysql::FormatDsn(*again) == written);

  // Every duration the DSN accepted reads as one, and its value is what its
  // text says.
  const std::pair<const std::string*,
                  const std::optional<std::chrono::nanoseconds>*>
      durations[] = {{&dsn->timeout, &dsn->timeoutValue},
                     {&dsn->readTimeout, &dsn->readTimeoutValue},
                     {&dsn->writeTimeout, &dsn->writeTimeoutValue}};
  for (const auto& [given, value] : durations) {
    if (given->empty()) {
      FUZZ_CHECK(!value->has_value());
      continue;
    }
    auto d = platform::mysql::ParseDuration(*given);
    FUZZ_CHECK(d.ok() && value->has_value() && **value == *d);
  }
  // A completed TCP address always has a port for the connector to split off.
  if (dsn->net == "tcp") {
    FUZZ_CHECK(platform::mysql::SplitHostPort(dsn->addr).has_value());
  }
  return 0;
}
