/*
 * Checks DSN parsing and formatting, duration parsing and address splitting through tables of
 * inputs with the results they must give. One table of DSN texts serves twice: its rows are first
 * compared field by field after parsing, then formatted and parsed again, so a row added there
 * must hold for both. Refusals are tested as closely as successes, since an error must not repeat
 * any of the text it was given. The tests share only constant data and helpers and can run in any
 * order.
 */
#include "platform/mysql/dsn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::mysql {
namespace {

using namespace std::chrono_literals;

// Rows are filled by position, so the order of these members is the order of the strings in each
// row: the input text first, then the five expected fields.
struct fieldsRow {
  std::string text;
  std::string user, password, net, addr, dbname;
};

// User, password, network, completed address and unescaped database name.
const std::vector<fieldsRow> fieldRows = {
    {"migrator:pw@tcp(127.0.0.1:3307)/im", "migrator", "pw", "tcp",
     "127.0.0.1:3307", "im"},
    // The last "@" before the last "/" ends the password; the first ":"
    // ends the user.
    {"u:p@ss:w@rd@tcp(db.example:3307)/im", "u", "p@ss:w@rd", "tcp",
     "db.example:3307", "im"},
    {"u:a/b(c)?&=@tcp(h)/x", "u", "a/b(c)?&=", "tcp", "h:3306", "x"},
    {"u:@tcp(h:1)/d", "u", "", "tcp", "h:1", "d"},
    {":only-pw@tcp(h:1)/d", "", "only-pw", "tcp", "h:1", "d"},
    {"u@/im", "u", "", "tcp", "127.0.0.1:3306", "im"},
    {"/im", "", "", "tcp", "127.0.0.1:3306", "im"},
    {"", "", "", "tcp", "127.0.0.1:3306", ""},
    {"/", "", "", "tcp", "127.0.0.1:3306", ""},
    {"tcp/im", "", "", "tcp", "127.0.0.1:3306", "im"},
    {"tcp()/im", "", "", "tcp", "127.0.0.1:3306", "im"},
    {"tcp(127.0.0.1)/im", "", "", "tcp", "127.0.0.1:3306", "im"},
    {"tcp(localhost)/im", "", "", "tcp", "localhost:3306", "im"},
    {"tcp(127.0.0.1:)/im", "", "", "tcp", "127.0.0.1:", "im"},
    {"tcp([::1])/im", "", "", "tcp", "[::1]:3306", "im"},
    {"tcp([::1]:3307)/im", "", "", "tcp", "[::1]:3307", "im"},
    {"tcp(::1)/im", "", "", "tcp", "[::1]:3306", "im"},
    {"unix/im", "", "", "unix", "/tmp/mysql.sock", "im"},
    {"u:p@unix(/run/mysqld/mysqld.sock)/im", "u", "p", "unix",
     "/run/mysqld/mysqld.sock", "im"},
    {"tcp(127.0.0.1:3307)/my%2Fdb%3Fx%25%20y", "", "", "tcp", "127.0.0.1:3307",
     "my/db?x% y"},
    {"tcp(127.0.0.1:3307)/a+b", "", "", "tcp", "127.0.0.1:3307", "a+b"},
    {"/im?parseTime=true", "", "", "tcp", "127.0.0.1:3306", "im"},
};

// The text streamed into a failed assertion. error() is read only when the result holds one, so
// this can be called on either outcome.
std::string show(const error::Result<Dsn>& r) {
  return r.ok() ? "ok" : r.error().message();
}

// Defaults count as part of the result. For "u:a/b(c)?&=@tcp(h)/x" the last "/" starts the name
// "x", the last "@" before it ends the password "a/b(c)?&=", and the address "h" becomes "h:3306".
TEST(ParseDsn, FieldsAfterCompletion) {
  for (const fieldsRow& row : fieldRows) {
    auto d = ParseDsn(row.text);
    // ASSERT leaves the test at the first text that does not parse, because the lines below
    // dereference d. The EXPECT checks after it let the remaining rows run.
    ASSERT_TRUE(d.ok()) << row.text << ": " << show(d);
    EXPECT_EQ(d->user, row.user) << row.text;
    EXPECT_EQ(d->password, row.password) << row.text;
    EXPECT_EQ(d->net, row.net) << row.text;
    EXPECT_EQ(d->addr, row.addr) << row.text;
    EXPECT_EQ(d->dbname, row.dbname) << row.text;
  }
}

// Each value here differs from the field's default, so a parameter that was accepted but dropped
// would show. The booleans also cover several spellings: "true", "True", "T", "t", "1" and
// "false". Slashes inside values are written %2F, since a bare one would be taken for the "/"
// before the database name.
TEST(ParseDsn, TypedParameters) {
  auto d = ParseDsn(
      "u:p@tcp(h:1)/im?parseTime=true&charset=utf8mb4%2Cutf8"
      "&collation=utf8mb4_bin&loc=Asia%2FShanghai&tls=skip-verify"
      "&timeout=1m30s&readTimeout=500ms&writeTimeout=30s"
      "&allowNativePasswords=false&allowCleartextPasswords=1"
      "&clientFoundRows=T&interpolateParams=True&maxAllowedPacket=0"
      "&rejectReadOnly=t&serverPubKey=%2Fetc%2Fmysql%2Fpublic_key.pem"
      "&allowPublicKeyRetrieval=1");
  ASSERT_TRUE(d.ok()) << show(d);
  EXPECT_TRUE(d->parseTime);
  EXPECT_EQ(d->charset, "utf8mb4,utf8");
  EXPECT_EQ(d->collation, "utf8mb4_bin");
  EXPECT_EQ(d->loc, "Asia/Shanghai");
  EXPECT_EQ(d->tls, "skip-verify");
  EXPECT_EQ(d->timeout, "1m30s");
  EXPECT_EQ(d->readTimeout, "500ms");
  EXPECT_EQ(d->writeTimeout, "30s");
  EXPECT_FALSE(d->allowNativePasswords);
  EXPECT_TRUE(d->allowCleartextPasswords);
  EXPECT_TRUE(d->clientFoundRows);
  EXPECT_TRUE(d->interpolateParams);
  EXPECT_EQ(d->maxAllowedPacket, 0);
  EXPECT_TRUE(d->rejectReadOnly);
  EXPECT_EQ(d->serverPubKey, "/etc/mysql/public_key.pem");
  EXPECT_TRUE(d->allowPublicKeyRetrieval);
  EXPECT_TRUE(d->params.empty());

  // Only the five fields that the text sets are filled in. The comparison below covers the whole
  // struct, so it also proves that the others keep their defaults, such as 64 << 20 (67108864) for
  // maxAllowedPacket.
  Dsn defaults;
  auto plain = ParseDsn("u:p@tcp(h:1)/im");
  ASSERT_TRUE(plain.ok());
  defaults.user = "u";
  defaults.password = "p";
  defaults.net = "tcp";
  defaults.addr = "h:1";
  defaults.dbname = "im";
  EXPECT_EQ(*plain, defaults);
}

TEST(ParseDsn, ParameterValueForms) {
  struct row {
    std::string query;
    // A pointer to member lets one loop check a different field in each row.
    std::string Dsn::*field;
    std::string want;
  };
  const std::vector<row> rows = {
      {"tls=true", &Dsn::tls, "true"},
      {"tls=1", &Dsn::tls, "true"},
      {"tls=False", &Dsn::tls, "false"},
      {"tls=PREFERRED", &Dsn::tls, "preferred"},
      {"tls=Skip-Verify", &Dsn::tls, "skip-verify"},
      {"loc=Local+Time", &Dsn::loc, "Local Time"},
      {"loc=UTC&loc=Local", &Dsn::loc, "Local"},  // the last one wins
      {"&loc=UTC&&", &Dsn::loc, "UTC"},           // empty items are skipped
      {"timeout=0", &Dsn::timeout, "0"},
      {"timeout=-1.5s", &Dsn::timeout, "-1.5s"},
  };
  for (const row& r : rows) {
    auto d = ParseDsn("/im?" + r.query);
    ASSERT_TRUE(d.ok()) << r.query << ": " << show(d);
    EXPECT_EQ((*d).*r.field, r.want) << r.query;
  }
  // Repeats follow the same rule for a boolean: the later "0" overrides the earlier "true".
  auto last = ParseDsn("/im?parseTime=true&parseTime=0");
  ASSERT_TRUE(last.ok());
  EXPECT_FALSE(last->parseTime);
  // The largest int64_t is still accepted; the table of malformed texts holds a longer number that
  // must be refused.
  auto big = ParseDsn("/im?maxAllowedPacket=9223372036854775807");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->maxAllowedPacket, INT64_MAX);
}

// Checks the parsed values beside the texts, as the connector reads only the values. A negative
// duration is kept as it is, and the connector then sets no timeout for it.
TEST(ParseDsn, DurationsAreReadOnceIntoTheirValues) {
  using Field = std::optional<std::chrono::nanoseconds> Dsn::*;
  const struct {
    std::string query;
    Field field;
    std::chrono::nanoseconds want;
  } rows[] = {
      {"timeout=1m30s", &Dsn::timeoutValue, 90s},
      {"readTimeout=500ms", &Dsn::readTimeoutValue, 500ms},
      {"writeTimeout=30s", &Dsn::writeTimeoutValue, 30s},
      {"timeout=1.5h", &Dsn::timeoutValue, 5400s},
      {"readTimeout=1500us", &Dsn::readTimeoutValue, 1500us},
      {"writeTimeout=0", &Dsn::writeTimeoutValue, 0s},
      {"timeout=-1.5s", &Dsn::timeoutValue, -1500ms},
      {"timeout=1s&timeout=2s", &Dsn::timeoutValue, 2s},  // the last one wins
  };
  for (const auto& r : rows) {
    auto d = ParseDsn("/im?" + r.query);
    ASSERT_TRUE(d.ok()) << r.query << ": " << show(d);
    // An optional equals a plain duration only when it holds one, so a value left at nullopt fails
    // here too, even in the row that wants 0s.
    EXPECT_EQ((*d).*r.field, r.want) << r.query;
  }
  // Absent must stay distinct from zero: the connector sets no read or write timeout for nullopt,
  // but rounds 0 up to one second.
  auto none = ParseDsn("/im?parseTime=true");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->timeoutValue.has_value());
  EXPECT_FALSE(none->readTimeoutValue.has_value());
  EXPECT_FALSE(none->writeTimeoutValue.has_value());
}

// Some rows fail only just: 9223372037s is refused because int64_t nanoseconds end at about
// 9223372036.85s. The interpolateParams row fails for its pairing with a gbk collation; the
// round-trip test accepts the same flag with a utf8mb4 one.
TEST(ParseDsn, MalformedIsRefusedWithoutEchoingIt) {
  // Every row carries the same password so that the message can be checked
  // for it.
  const std::vector<std::string> rows = {
      "u:Zq9secret@tcp(127.0.0.1:3307)",  // no "/" at all
      "Zq9secret",
      "u:Zq9secret@tcp(127.0.0.1:3307/im",
      "u:Zq9secret@tcp(127.0.0.1:3307)x/im",
      "u:Zq9secret@tcp(/im",
      "u:Zq9secret@tcp(h)/im?loc=Asia/Shanghai",  // unescaped "/" in a value
      "u:Zq9secret@tcp(h)/im%zz",
      "u:Zq9secret@tcp(h)/im%4",
      "u:Zq9secret@tcp(h)/im%",
      "u:Zq9secret@tcp(h)/im?loc=%G0",
      "u:Zq9secret@tcp(h)/im?Zq9secret=1",
      "u:Zq9secret@tcp(h)/im?ParseTime=true",
      "u:Zq9secret@tcp(h)/im?multiStatements=true",
      "u:Zq9secret@tcp(h)/im?allowAllFiles=true",
      "u:Zq9secret@tcp(h)/im?parseTime",
      "u:Zq9secret@tcp(h)/im?parseTime=Zq9secret",
      "u:Zq9secret@tcp(h)/im?parseTime=",
      "u:Zq9secret@tcp(h)/im?clientFoundRows=yes",
      "u:Zq9secret@tcp(h)/im?tls=Zq9secret",
      "u:Zq9secret@tcp(h)/im?timeout=30",
      "u:Zq9secret@tcp(h)/im?readTimeout=1x",
      "u:Zq9secret@tcp(h)/im?writeTimeout=",
      "u:Zq9secret@tcp(h)/im?timeout=9223372037s",
      "u:Zq9secret@tcp(h)/im?maxAllowedPacket=1k",
      "u:Zq9secret@tcp(h)/im?maxAllowedPacket=99999999999999999999",
      "u:Zq9secret@tcp(h)/im?maxAllowedPacket=",
      "u:Zq9secret@tcp(h)/im?serverPubKey=",
      "u:Zq9secret@tcp(h)/im?serverPubKey=Zq9secret.pem",  // not absolute
      "u:Zq9secret@tcp(h)/im?allowPublicKeyRetrieval=yes",
      "u:Zq9secret@tcp(h)/im?interpolateParams=true&collation=gbk_chinese_ci",
      "u:Zq9secret@tcp6/im",  // no default address outside tcp and unix
      "u:Zq9secret@tcp([::1)/im",
      "u:Zq9secret@tcp([::1]x)/im",
      "u:Zq9secret@tcp(a]b)/im",
  };
  for (const std::string& text : rows) {
    auto d = ParseDsn(text);
    ASSERT_FALSE(d.ok()) << text;
    const std::string& msg = d.error().message();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(msg.rfind("invalid DSN", 0), 0u) << text << ": " << msg;
    EXPECT_EQ(msg.find("Zq9secret"), std::string::npos) << text << ": " << msg;
    // A cause would carry a message of its own, which the search above does not look at.
    EXPECT_EQ(d.error().cause(), nullptr) << text;
  }
}

// Parameters are set in one order and expected in another, by name. Those still at their default,
// such as maxAllowedPacket, are not written.
TEST(FormatDsn, WritesNonDefaultParametersInNameOrder) {
  auto d = ParseDsn("migrator:pw@tcp(127.0.0.1:3307)/im");
  ASSERT_TRUE(d.ok());
  d->parseTime = true;
  EXPECT_EQ(FormatDsn(*d), "migrator:pw@tcp(127.0.0.1:3307)/im?parseTime=true");
  // "false" is written out because the default is the empty string, and the two must stay apart
  // when read back.
  d->tls = "false";
  d->allowNativePasswords = false;
  d->loc = "Asia/Shanghai";
  EXPECT_EQ(FormatDsn(*d),
            "migrator:pw@tcp(127.0.0.1:3307)/"
            "im?allowNativePasswords=false&loc=Asia%2FShanghai&parseTime=true"
            "&tls=false");
}

TEST(FormatDsn, RoundTrips) {
  std::vector<Dsn> dsns;
  for (const fieldsRow& row : fieldRows) {
    auto d = ParseDsn(row.text);
    ASSERT_TRUE(d.ok()) << row.text;
    dsns.push_back(*d);
  }
  // Fills the fields with the characters that separate parts of a DSN. The user name has "@" but
  // no ":", because the first ":" ends the user and such a name could not be read back.
  Dsn awkward;
  awkward.user = "we@ird";
  awkward.password = "p@:/?&=()% #";
  awkward.net = "tcp";
  awkward.addr = "[::1]:3307";
  // The last byte is not valid UTF-8 and must survive as well. "+" stands for itself in a database
  // name but reads as a space in a parameter value, so the one in loc below has to be escaped.
  awkward.dbname = "a/b?c%d e#&=+:@$;,\xff";
  awkward.charset = "utf8mb4,utf8";
  awkward.collation = "utf8mb4_0900_ai_ci";
  awkward.loc = "Etc/GMT+8 & more=?";
  awkward.tls = "preferred";
  awkward.timeout = "1m30s";
  // Text and value are set together: parsing fills both and equality compares both, so a missing
  // value would make the round trip fail.
  awkward.timeoutValue = 90s;
  awkward.readTimeout = "0";
  awkward.readTimeoutValue = 0s;
  awkward.writeTimeout = "-2.5ms";
  awkward.writeTimeoutValue = -2500us;
  awkward.parseTime = true;
  awkward.allowNativePasswords = false;
  awkward.allowCleartextPasswords = true;
  awkward.clientFoundRows = true;
  awkward.interpolateParams = true;
  awkward.rejectReadOnly = true;
  awkward.maxAllowedPacket = -1;
  awkward.serverPubKey = "/etc/my sql/key & more=?.pem";
  awkward.allowPublicKeyRetrieval = true;
  dsns.push_back(awkward);
  // No user but a password, and a socket path with a space, slashes and parentheses of its own
  // inside the address's parentheses.
  Dsn socket;
  socket.password = "only";
  socket.net = "unix";
  socket.addr = "/run/my sql/(x).sock";
  socket.dbname = "im";
  dsns.push_back(socket);

  for (const Dsn& d : dsns) {
    std::string text = FormatDsn(d);
    auto back = ParseDsn(text);
    ASSERT_TRUE(back.ok()) << text << ": " << show(back);
    EXPECT_EQ(*back, d) << text;
    // Formatting must also be stable: the value read back gives the very same text.
    EXPECT_EQ(FormatDsn(*back), text);
  }
}

// Covers both UTF-8 spellings of the micro unit, the micro sign (C2 B5) and the Greek mu (CE BC).
// The range is uneven: 9223372036854775808ns is accepted only with a minus sign, so a parser that
// builds the positive number first and then negates it would overflow. A fraction far below a
// nanosecond comes out as 0.
TEST(ParseDuration, GoDurationSyntax) {
  struct row {
    std::string text;
    std::chrono::nanoseconds want;
  };
  const std::vector<row> good = {
      {"0", 0ns},
      {"-0", 0ns},
      {"30s", 30s},
      {"500ms", 500ms},
      {"1m30s", 90s},
      {"1.5h", 90min},
      {"-1s", -1s},
      {"+2ms", 2ms},
      {"1us", 1us},
      {"1\xc2\xb5s", 1us},
      {"1\xce\xbcs", 1us},
      {"100ns", 100ns},
      {".5s", 500ms},
      {"1.s", 1s},
      {"0s", 0ns},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"9223372036854775807ns", std::chrono::nanoseconds(INT64_MAX)},
      {"-9223372036854775808ns", std::chrono::nanoseconds(INT64_MIN)},
      {"0.000000000000000000001s", 0ns},
  };
  for (const row& r : good) {
    auto d = ParseDuration(r.text);
    ASSERT_TRUE(d.ok()) << r.text;
    EXPECT_EQ(d->count(), r.want.count()) << r.text;
  }
  // Units are case-sensitive, spaces and exponents are refused, and a number other than 0 needs a
  // unit. 2562048h is just too large, as int64_t nanoseconds hold about 2562047.79 hours.
  for (const char* bad :
       {"", "-", "+", "30", "1x", "s", ".s", "-.s", "1s ", " 1s", "1..5s",
        "1e3s", "1S", "9223372036854775808ns", "2562048h", "1d"}) {
    auto d = ParseDuration(bad);
    EXPECT_FALSE(d.ok()) << bad;
    if (!d.ok()) {
      // Matching the whole message proves that no part of the input is in it.
      EXPECT_EQ(d.error().message(), "invalid duration");
    }
  }
}

// An address with several colons is split only when brackets mark the host: "::1:3306" is refused
// because its last group could be a port or part of the address.
TEST(SplitHostPort, SplitsAtThePortAndUnbracketsIPv6) {
  const struct {
    const char* addr;
    bool ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"127.0.0.1:3307", true, "127.0.0.1", "3307"},
      {"db.example:1", true, "db.example", "1"},
      {"[::1]:3307", true, "::1", "3307"},
      {"[fe80::1%eth0]:3306", true, "fe80::1%eth0", "3306"},
      // The port is only split off; the connector checks its digits.
      {"127.0.0.1:", true, "127.0.0.1", ""},
      {"h:abc", true, "h", "abc"},
      {":3306", true, "", "3306"},
      {"localhost", false, "", ""},
      {"::1", false, "", ""},
      {"::1:3306", false, "", ""},
      {"[::1]", false, "", ""},
      {"[::1]x:3306", false, "", ""},
      {"[::1]:33]06", false, "", ""},
      {"h[:3306", false, "", ""},
      {"[[::1]:3306", false, "", ""},
  };
  for (const auto& c : cases) {
    // The result holds views, not copies. The addresses are string literals, so they outlive it.
    auto hp = SplitHostPort(c.addr);
    ASSERT_EQ(hp.has_value(), c.ok) << c.addr;
    // For a refused address there is nothing to compare; the empty host and port in those rows are
    // only fillers.
    if (!hp) continue;
    EXPECT_EQ(hp->host, c.host) << c.addr;
    EXPECT_EQ(hp->port, c.port) << c.addr;
  }
}

}  // namespace
}  // namespace platform::mysql
