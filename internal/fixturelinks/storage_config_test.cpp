#include "fixturelinks/storage_config.hpp"

#include "fixturelinks/constants.hpp"

#include "platform/clock/clock.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/mysql/mariadb.hpp"

#include "tests/fakes/map_environment.hpp"
#include "tests/fakes/scripted_db.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/scratch_db.hpp"
#include "tests/testbed/commands.hpp"
#include "tests/testbed/testbed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace fixturelinks {
namespace {

using namespace std::chrono_literals;
using fakes::MapEnvironment;
using support::ScratchDb;

constexpr const char* invalidEncrypted = "invalid encrypted COS credential";
constexpr const char* cannotDecrypt =
    "cannot decrypt COS credential with server encryption key";
constexpr const char* mismatch =
    "configured COS bucket/provider does not match confirmation";
constexpr const char* notHTTPS =
    "COS endpoint/public base must be an HTTPS URL without credentials or "
    "query parameters";
constexpr const char* badEndpoint =
    "authenticated endpoint must be the configured Tencent COS bucket hostname";
constexpr const char* noCredentials = "COS credentials are not configured";

// The sandbox's bucket and the host name its certificate covers.
constexpr const char* bucket = support::Bucket;
constexpr const char* bucketHost = support::BucketHost;

// The bytes after the marker, as the application server would store them.
std::string payloadText(const std::string& keyText, const std::string& plain,
                        const std::string& aad = "") {
  const std::string nonce = "nonce-12byte";
  return platform::crypto::Base64RawEncode(
      nonce + platform::crypto::AesGcmSeal(platform::crypto::Sha256(keyText),
                                           nonce, plain, aad));
}
std::string sealed(const std::string& keyText, const std::string& plain,
                   const std::string& aad = "") {
  return "enc:v1:" + payloadText(keyText, plain, aad);
}
std::string jwtKey(const std::string& secret) {
  return secret + ":platform-bootstrap";
}

TEST(decrypt, OpensWithEitherKeyAndRefusesTheRest) {
  const std::string plain = "AKIDexample";
  // One byte of plain text makes a 29-byte payload, whose padded form ends
  // in a single "=".
  const std::string oneByte = payloadText("enc-key", "x");
  std::string broken = payloadText("enc-key", plain);
  broken.insert(10, "\r\n");
  broken.insert(3, "\n");
  broken.insert(0, "\r");
  broken += "\n";

  const struct {
    const char* name;
    std::string stored, encKey, jwt;
    bool ok;
    std::string out;  // the plain text, or the error message
  } cases[] = {
      {"config key", sealed("enc-key", plain), "enc-key", "jwt", true, plain},
      {"config key alone", sealed("enc-key", plain), "enc-key", "", true,
       plain},
      {"jwt key, config key set but wrong", sealed(jwtKey("jwt"), plain),
       "enc-key", "jwt", true, plain},
      {"jwt key, config key unset", sealed(jwtKey("jwt"), plain), "", "jwt",
       true, plain},
      {"config key unset", sealed("enc-key", plain), "", "jwt", false,
       cannotDecrypt},
      {"both unset", sealed("enc-key", plain), "", "", false, cannotDecrypt},
      {"both wrong", sealed("enc-key", plain), "other", "jwt", false,
       cannotDecrypt},
      {"jwt without suffix", sealed("jwt", plain), "", "jwt", false,
       cannotDecrypt},
      {"key text not trimmed", sealed("enc-key", plain), " enc-key", "", false,
       cannotDecrypt},
      {"additional data", sealed("enc-key", plain, "aad"), "enc-key", "jwt",
       false, cannotDecrypt},
      {"empty plain text", sealed("enc-key", ""), "enc-key", "", true, ""},
      {"plain text not trimmed", sealed("enc-key", " v \n"), "enc-key", "",
       true, " v \n"},
      {"line breaks", "enc:v1:" + broken, "enc-key", "", true, plain},
      {"padding", "enc:v1:" + oneByte + "=", "enc-key", "", false,
       invalidEncrypted},
      {"unpadded twin", "enc:v1:" + oneByte, "enc-key", "", true, "x"},
      {"trailing space", sealed("enc-key", plain) + " ", "enc-key", "", false,
       invalidEncrypted},
      {"outside character", "enc:v1:abc!", "enc-key", "", false,
       invalidEncrypted},
      {"url-safe alphabet", "enc:v1:ab-_", "enc-key", "", false,
       invalidEncrypted},
      {"single-character group", "enc:v1:AAAAA", "enc-key", "", false,
       invalidEncrypted},
      {"marker alone", "enc:v1:", "enc-key", "jwt", false, cannotDecrypt},
      {"marker alone, no keys", "enc:v1:", "", "", false, cannotDecrypt},
      {"marker without last colon", "enc:v1", "", "", true, "enc:v1"},
      {"marker in capitals", "ENC:v1:" + payloadText("enc-key", plain),
       "enc-key", "", true, "ENC:v1:" + payloadText("enc-key", plain)},
      {"space before marker", " " + sealed("enc-key", plain), "enc-key", "",
       true, " " + sealed("enc-key", plain)},
      {"other version", "enc:v2:AAAA", "enc-key", "", true, "enc:v2:AAAA"},
      {"plain value", "plain-secret", "", "", true, "plain-secret"},
      {"empty value", "", "enc-key", "jwt", true, ""},
  };
  for (const auto& c : cases) {
    auto r = Decrypt(c.stored, c.encKey, c.jwt);
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.out) << c.name;
  }
}

TEST(decrypt, PayloadsTooShortForNonceAndTagNeverOpen) {
  for (size_t n = 0; n < 28; ++n) {
    std::string stored =
        "enc:v1:" + platform::crypto::Base64RawEncode(std::string(n, '\x5a'));
    auto r = Decrypt(stored, "enc-key", "jwt");
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.error().message(), cannotDecrypt) << n;
  }
  // A real seal cut down to 27 bytes: nonce and 15 bytes of tag.
  std::string cut =
      platform::crypto::Base64RawDecode(payloadText("enc-key", ""))
          .value()
          .substr(0, 27);
  auto r = Decrypt("enc:v1:" + platform::crypto::Base64RawEncode(cut),
                   "enc-key", "");
  EXPECT_FALSE(r.ok());
}

TEST(validHTTPS, AcceptsOnlyPlainHttpsBases) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://bucket.example.com", true},
      {"https://bucket.example.com/avatars/", true},
      {"  HTTPS://bucket.example.com\n", true},
      {"\xe3\x80\x80https://bucket.example.com\xc2\xa0", true},
      {"https://bucket.example.com?", true},
      {"https://bucket.example.com#", true},
      {"https://bucket.example.com:443", true},
      {"http://bucket.example.com", false},
      {"ftp://bucket.example.com", false},
      {"https://id:key@bucket.example.com", false},
      {"https://@bucket.example.com", false},
      {"https://bucket.example.com/?sig=1", false},
      {"https://bucket.example.com/#top", false},
      {"https:///path", false},
      {"https://", false},
      {"https:bucket.example.com", false},
      {"//bucket.example.com", false},
      {"/uploads", false},
      {"", false},
      {"https://bucket.example.com/a\x01", false},
      {"https://bucket.example.com/\x7f", false},
      {"https://bucket.example.com/%zz", false},
      {"https://bucket.example.com:44x", false},
  };
  for (const auto& c : cases) {
    auto r = ValidHTTPS(c.url);
    EXPECT_EQ(r.ok(), c.ok) << c.url;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(), notHTTPS) << c.url;
    }
  }
}

TEST(bucketEndpoint, AcceptsOnlyTheBucketsOwnHost) {
  const std::string host = bucketHost;
  const struct {
    std::string endpoint;
    std::string bucketName;
    const char* err;  // nullptr when it passes
  } cases[] = {
      {"https://" + host, bucket, nullptr},
      {"https://" + host + "/", bucket, nullptr},
      {"https://" + host + "//", bucket, nullptr},
      {"HTTPS://" + host + "/", bucket, nullptr},
      {"https://" + host + ":", bucket, nullptr},
      {"https://b.cos.a-1.myqcloud.com", "b", nullptr},
      {"https://" + host + ":443/", bucket, badEndpoint},
      {"https://" + host + ":8443", bucket, badEndpoint},
      {"https://" + host + "/" + bucket, bucket, badEndpoint},
      // The decoded path is tested: "%2F" is a slash, and the path is
      // dropped anyway.
      {"https://" + host + "/%2F", bucket, nullptr},
      {"https://" + host + "/%2E", bucket, badEndpoint},
      {"http://" + host + "/", bucket, notHTTPS},
      {"https://user@" + host, bucket, notHTTPS},
      {"https://x" + host, bucket, badEndpoint},
      {"https://" + host + "x", bucket, badEndpoint},
      {"https://" + host + ".evil.example", bucket, badEndpoint},
      {"https://evil.example/" + host, bucket, badEndpoint},
      {"https://" + std::string(bucket) + ".cos.ap.guangzhou.myqcloud.com",
       bucket, badEndpoint},
      {"https://" + std::string(bucket) + ".cos..myqcloud.com", bucket,
       badEndpoint},
      {"https://" + std::string(bucket) + ".cos.myqcloud.com", bucket,
       badEndpoint},
      {"https://" + std::string(bucket) + ".cos.AP-guangzhou.myqcloud.com",
       bucket, badEndpoint},
      {"https://Sorane-avatars-1250000000.cos.ap-guangzhou.myqcloud.com",
       bucket, badEndpoint},
      {"https://" + std::string(bucket) + ".cos.ap-guangzhou.MYQCLOUD.com",
       bucket, badEndpoint},
      {"https://" + std::string(bucket) + ".COS.ap-guangzhou.myqcloud.com",
       bucket, badEndpoint},
      {"https://" + std::string(bucket) + ".cos.ap-guangzhou.myqcloudxcom",
       bucket, badEndpoint},
      {"https://" + std::string(bucket) + ".cos.ap-guangzhou.myqcloud.com.",
       bucket, badEndpoint},
      // "." in the bucket name stands for itself only.
      {"https://a.b.cos.ap-guangzhou.myqcloud.com", "a.b", nullptr},
      {"https://axb.cos.ap-guangzhou.myqcloud.com", "a.b", badEndpoint},
      {"https://a.b.cos.ap-guangzhou.myqcloud.com", "a+b", badEndpoint},
      {"https://aab.cos.ap-guangzhou.myqcloud.com", "a+b", badEndpoint},
      {"https://" + host, "sorane-avatars", badEndpoint},
      {"https://[::1]", bucket, badEndpoint},
  };
  for (const auto& c : cases) {
    auto r = BucketEndpoint(c.endpoint, c.bucketName);
    if (c.err == nullptr) {
      ASSERT_TRUE(r.ok()) << c.endpoint << ": " << r.error().message();
      EXPECT_EQ(r->scheme, "https") << c.endpoint;
      EXPECT_EQ(r->path, "") << c.endpoint;
      EXPECT_EQ(r->rawPath, "") << c.endpoint;
      EXPECT_EQ(platform::url::Port(*r), "") << c.endpoint;
    } else {
      ASSERT_FALSE(r.ok()) << c.endpoint;
      EXPECT_EQ(r.error().message(), c.err) << c.endpoint;
    }
  }
  auto r = BucketEndpoint("HTTPS://" + host + "//", bucket);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(platform::url::String(*r), "https://" + host);
}

// Records which variables were read, in order.
class RecordingEnvironment final : public platform::env::Environment {
 public:
  explicit RecordingEnvironment(MapEnvironment inner)
      : inner_(std::move(inner)) {}
  std::string get(std::string_view name) const override {
    reads.emplace_back(name);
    return inner_.get(name);
  }
  mutable std::vector<std::string> reads;

 private:
  MapEnvironment inner_;
};

std::vector<fakes::Row> goodRows() {
  return {
      {KeyProvider, "tencent_cos", "string"},
      {KeyBucket, bucket, "string"},
      {KeyEndpoint, std::string("https://") + bucketHost + "/", "string"},
      {KeySecretId, sealed("enc-key", "AKIDid"), "secret"},
      {KeySecretKey, "plain-key", "secret"},
      {KeyObjectPrefix, "avatars", "string"},
  };
}

// Rows served from memory, for the ways out that a live server does not
// produce on demand (an iteration error) and to see the result set closed.
class loadStorageConfigInProcess : public ::testing::Test {
 protected:
  platform::error::Result<StorageTarget> load(
      const std::string& confirm = bucket) {
    // A rule added later wins, so each load answers with what is set now.
    if (fail_) {
      q_.on("", fakes::Answer::Fails(platform::error::Error(
                    "sql: server said no to secret-dsn")));
    } else {
      fakes::Answer a = fakes::Answer::Rows(rows_);
      a.end = iterationError_;
      q_.on("", a);
    }
    return LoadStorageConfig(q_, ctx_, env_, confirm);
  }
  std::vector<fakes::Row> rows_;
  std::optional<platform::error::Error> iterationError_;
  bool fail_ = false;
  platform::clock::SteadyClock clock_;
  platform::clock::Context ctx_{clock_, 1min};
  fakes::ScriptedDatabase q_;
  RecordingEnvironment env_{MapEnvironment(
      {{EnvConfigEncryptionKey, "enc-key"}, {EnvJwtSecret, "jwt"}})};
};

TEST_F(loadStorageConfigInProcess, RunsTheStatementAndReadsKeysOnlyForSecrets) {
  rows_ = goodRows();
  auto r = load();
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(q_.log.size(), 1u);
  EXPECT_EQ(q_.log.back().sql,
            "SELECT config_key,config_value,value_type FROM system_configs "
            "WHERE config_key LIKE 'storage.tencent_cos.%' OR config_key IN "
            "('storage.provider','storage.object_prefix')");
  EXPECT_EQ(q_.log.back().params.size(), 0u);
  EXPECT_EQ(q_.rowsClosed, 1);
  EXPECT_EQ(env_.reads,
            (std::vector<std::string>{EnvConfigEncryptionKey, EnvJwtSecret,
                                      EnvConfigEncryptionKey, EnvJwtSecret}));
  EXPECT_EQ(r->bucket, bucket);
  EXPECT_EQ(r->config.get(KeySecretId), "AKIDid");
  EXPECT_EQ(r->config.get(KeySecretKey), "plain-key");
  EXPECT_EQ(r->config.get("storage.nothing"), "");
  EXPECT_EQ(platform::url::String(r->endpoint),
            std::string("https://") + bucketHost);
}

TEST_F(loadStorageConfigInProcess, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    const char* stored;
    const char* value;
  } cases[] = {
      {" \t\n\v\f\rx\r\n", "x"},
      {"\xc2\x85\xc2\xa0x\xe1\x9a\x80", "x"},  // U+0085 U+00A0 U+1680
      {"\xe2\x80\x80\xe2\x80\x8ax\xe2\x80\xa8\xe2\x80\xa9", "x"},
      {"\xe2\x80\xafx\xe2\x81\x9f\xe3\x80\x80", "x"},
      {"a b", "a b"},
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // U+200B is no white space
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},  // nor is U+FEFF
      {"\xc0\xa0x", "\xc0\xa0x"},          // overlong space: invalid
      {"x\xa0", "x\xa0"},                  // a lone continuation byte
      {"x \xe3\x80", "x \xe3\x80"},        // a cut sequence
      {" \xc2\xa0 ", ""},
  };
  for (const auto& c : cases) {
    rows_ = goodRows();
    rows_.push_back({KeyObjectPrefix, c.stored, "string"});
    auto r = load();
    ASSERT_TRUE(r.ok()) << c.stored;
    EXPECT_EQ(r->config.get(KeyObjectPrefix), c.value) << c.stored;
  }
}

TEST_F(loadStorageConfigInProcess, ClosesTheRowsOnEveryWayOut) {
  const platform::error::Error iteration(
      "sql: connection lost while reading rows");
  const struct {
    const char* name;
    std::vector<fakes::Row> rows;
    bool iterationFails;
    std::string err;
  } cases[] = {
      {"null key",
       {{std::nullopt, "v", "string"}},
       false,
       "sql: column is NULL"},
      {"null value",
       {{KeyBucket, std::nullopt, "string"}},
       false,
       "sql: column is NULL"},
      {"null type",
       {{KeyBucket, "v", std::nullopt}},
       false,
       "sql: column is NULL"},
      {"bad secret",
       {{KeyBucket, "enc:v1:=", "secret"}},
       false,
       invalidEncrypted},
      {"iteration error", goodRows(), true, iteration.message()},
  };
  for (const auto& c : cases) {
    rows_ = c.rows;
    if (c.iterationFails) iterationError_ = iteration;
    const int closedBefore = q_.rowsClosed;
    auto r = load();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.err) << c.name;
    EXPECT_EQ(q_.rowsClosed - closedBefore, 1) << c.name;
  }
}

TEST_F(loadStorageConfigInProcess, DropsTheDatabaseErrorText) {
  fail_ = true;
  auto r = load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot read COS configuration");
  EXPECT_EQ(r.error().cause(), nullptr);
}

TEST_F(loadStorageConfigInProcess, ReportsTheEarliestFailingStep) {
  auto with = [](std::vector<std::pair<const char*, std::string>> changes) {
    auto rows = goodRows();
    for (auto& [key, value] : changes) {
      rows.push_back({key, value, "string"});
    }
    return rows;
  };
  const struct {
    const char* name;
    std::vector<fakes::Row> rows;
    std::string confirm;
    const char* err;
  } cases[] = {
      {"provider case", with({{KeyProvider, "Tencent_cos"}}), bucket, mismatch},
      {"provider and endpoint",
       with({{KeyProvider, "cos"}, {KeyEndpoint, "http://x"}}), bucket,
       mismatch},
      {"no bucket", with({{KeyBucket, " "}}), "", mismatch},
      {"no confirmation", goodRows(), "", mismatch},
      {"confirmation with space", goodRows(), std::string(bucket) + " ",
       mismatch},
      {"endpoint and credentials",
       with({{KeyEndpoint, "https://example.com"}, {KeySecretId, ""}}), bucket,
       badEndpoint},
      {"endpoint not https", with({{KeyEndpoint, "ftp://x"}}), bucket,
       notHTTPS},
      {"no endpoint", with({{KeyEndpoint, ""}}), bucket, notHTTPS},
      {"no secret id", with({{KeySecretId, ""}}), bucket, noCredentials},
      {"no secret key", with({{KeySecretKey, "\t"}}), bucket, noCredentials},
  };
  for (const auto& c : cases) {
    rows_ = c.rows;
    auto r = load(c.confirm);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.err) << c.name;
  }
}

// Against the scratch MariaDB server, through the real connector.
class loadStorageConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    db_.emplace(ScratchDb::Fresh());
  }

  void insert(const std::optional<std::string>& key,
              const std::optional<std::string>& value,
              const std::optional<std::string>& type) {
    support::AddSetting(*db_, key, value, type);
  }
  void insertGood() {
    insert(KeyProvider, "tencent_cos", "string");
    insert(KeyBucket, bucket, "string");
    insert(KeyEndpoint, std::string("https://") + bucketHost, "string");
    insert(KeySecretId, sealed("enc-key", "AKIDid"), "secret");
    insert(KeySecretKey, sealed(jwtKey("jwt"), "key-material"), "secret");
    insert(KeyObjectPrefix, "avatars", "string");
    insert(KeyPublicBaseUrl, "https://avatars.sorane.test/", "string");
  }

  platform::error::Result<StorageTarget> load(
      const std::string& confirm = bucket, const std::string& dsn = "") {
    auto pool = platform::mysql::MariaDbConnector().open(
        platform::mysql::ParseDsn(dsn.empty() ? db_->dsn() : dsn).value());
    if (!pool.ok()) return pool.error();
    platform::clock::Context ctx(clock_, 30s);
    auto r = LoadStorageConfig(**pool, ctx, env_, confirm);
    (*pool)->close();
    return r;
  }

  std::optional<ScratchDb> db_;
  platform::clock::SteadyClock clock_;
  MapEnvironment env_{
      {{EnvConfigEncryptionKey, "enc-key"}, {EnvJwtSecret, "jwt"}}};
};

TEST_F(loadStorageConfig, LoadsDecryptsAndTrims) {
  insertGood();
  insert(KeyProvider, " tencent_cos\xe3\x80\x80", "string");
  insert(KeyBucket, std::string("\t") + bucket + "\xc2\xa0", "string");
  // "_" in the LIKE pattern matches any character, so this row comes too.
  insert("storage.tencentXcos.extra", " x ", "string");
  insert("storage.other", "not read", "string");
  insert("storage.tencent_cos.typed", "enc:v1:not base64!", "Secret");
  insert("storage.tencent_cos.spaced", " enc:v1:!", " secret");
  insert("storage.tencent_cos.plain_secret", "  plain  ", "secret");
  auto r = load();
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& cfg = r->config;
  EXPECT_EQ(r->bucket, bucket);
  EXPECT_EQ(cfg.get(KeyProvider), "tencent_cos");
  EXPECT_EQ(cfg.get(KeySecretId), "AKIDid");
  EXPECT_EQ(cfg.get(KeySecretKey), "key-material");
  EXPECT_EQ(cfg.get(KeyPublicBaseUrl), "https://avatars.sorane.test/");
  EXPECT_EQ(cfg.get("storage.tencentXcos.extra"), "x");
  EXPECT_EQ(cfg.get("storage.other"), "");
  EXPECT_EQ(cfg.get("storage.tencent_cos.typed"), "enc:v1:not base64!");
  EXPECT_EQ(cfg.get("storage.tencent_cos.spaced"), "enc:v1:!");
  EXPECT_EQ(cfg.get("storage.tencent_cos.plain_secret"), "plain");
  EXPECT_EQ(platform::url::String(r->endpoint),
            std::string("https://") + bucketHost);
}

TEST_F(loadStorageConfig, LaterRowOfAKeyWins) {
  insert(KeyBucket, "someone-elses-bucket", "string");
  insert(KeyEndpoint, "http://wrong", "string");
  insertGood();
  auto r = load();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->bucket, bucket);

  insert(KeySecretKey, "", "string");
  auto blank = load();
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), noCredentials);
}

TEST_F(loadStorageConfig, NullColumnEndsTheRunWithTheReadError) {
  // A NULL key never satisfies the statement's condition, so only the other
  // two columns can come back NULL from the server.
  const struct {
    const char* column;
    int index;
  } cases[] = {{"config_value", 1}, {"value_type", 2}};
  for (const auto& c : cases) {
    support::ClearSettings(*db_);
    insertGood();
    std::optional<std::string> value = "v", type = "string";
    (c.index == 1 ? value : type) = std::nullopt;
    insert(KeyObjectPrefix, value, type);

    // The message is the SQL layer's own: read the same row the same way to
    // learn it.
    auto pool = platform::mysql::MariaDbConnector().open(
        platform::mysql::ParseDsn(db_->dsn()).value());
    ASSERT_TRUE(pool.ok());
    platform::clock::Context ctx(clock_, 30s);
    auto rows = (*pool)->query(
        ctx,
        "SELECT config_key,config_value,value_type FROM system_configs WHERE "
        "config_value IS NULL OR value_type IS NULL",
        {});
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    ASSERT_TRUE((*rows)->next());
    auto cell = (*rows)->text(c.index);
    ASSERT_FALSE(cell.ok());
    (*rows)->close();
    (*pool)->close();

    auto r = load();
    ASSERT_FALSE(r.ok()) << c.column;
    EXPECT_EQ(r.error().message(), cell.error().message()) << c.column;
  }
}

TEST_F(loadStorageConfig, UndecryptableSecretEndsTheRunWhateverItsKey) {
  insertGood();
  insert("storage.tencent_cos.unused", sealed("another-key", "x"), "secret");
  insert("storage.tencent_cos.unused", "replaced later", "string");
  auto r = load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), cannotDecrypt);

  support::ClearSettings(*db_);
  insertGood();
  env_.unset(EnvConfigEncryptionKey);  // the secret id was sealed under it
  auto unset = load();
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().message(), cannotDecrypt);
}

TEST_F(loadStorageConfig, BucketMustEqualTheConfirmationAsTyped) {
  insertGood();
  insert(KeyBucket, "  " + std::string(bucket) + " ", "string");
  EXPECT_TRUE(load(bucket).ok());
  for (const std::string& confirm : {std::string(""), std::string(bucket) + " ",
                                     " " + std::string(bucket)}) {
    auto r = load(confirm);
    ASSERT_FALSE(r.ok()) << confirm;
    EXPECT_EQ(r.error().message(), mismatch) << confirm;
  }
}

TEST_F(loadStorageConfig, MissingSecretKeyIsRefused) {
  insert(KeyProvider, "tencent_cos", "string");
  insert(KeyBucket, bucket, "string");
  insert(KeyEndpoint, std::string("https://") + bucketHost, "string");
  insert(KeySecretId, "AKIDid", "secret");
  auto r = load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), noCredentials);
}

TEST_F(loadStorageConfig, RefusedLoginCannotReadTheConfiguration) {
  insertGood();
  const std::string password = ScratchDb::Password();
  auto r = load(bucket, ScratchDb::User() + ":not-" + password +
                            "@tcp(127.0.0.1:3307)/" + db_->name());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot read COS configuration");
}

// The stage as the operator meets it: the real binary against the database
// "im", its exact error line, and no secret in either stream.
class loadStorageConfigBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    db_.emplace(ScratchDb::PrivateIm());
  }
  void insert(const std::string& key, const std::string& value,
              const std::string& type) {
    support::AddSetting(*db_, key, value, type);
  }
  void insertGood(const std::string& endpoint) {
    insert(KeyProvider, "tencent_cos", "string");
    insert(KeyBucket, bucket, "string");
    insert(KeyEndpoint, endpoint, "string");
    insert(KeySecretId, sealed(encKey, secretId), "secret");
    insert(KeySecretKey, sealed(jwtKey(jwt), secretKey), "secret");
    insert(KeyObjectPrefix, "avatars", "string");
    insert(KeyPublicBaseUrl, "https://avatars.sorane.test", "string");
  }
  support::ProcessResult run(const std::string& confirm,
                             const std::string& key = encKey) {
    return support::RunMigrate(
        {"--confirm-database", "im", "--confirm-bucket", confirm, "--media-dir",
         "/nonexistent-media"},
        {{"IM_ENV", "production"},
         {"IM_DB_DSN", ScratchDb::User() + ":" + ScratchDb::Password() +
                           "@tcp(127.0.0.1:3307)/im"},
         {EnvConfigEncryptionKey, key},
         {EnvJwtSecret, jwt}});
  }
  void expectNoSecret(const support::ProcessResult& res) {
    for (const std::string& s :
         {std::string(secretId), std::string(secretKey), std::string(encKey),
          std::string(jwt), ScratchDb::Password()}) {
      EXPECT_EQ(res.err.find(s), std::string::npos) << res.err;
      EXPECT_EQ(res.out.find(s), std::string::npos);
    }
  }

  static constexpr const char* encKey = "bin-enc-key-7Qx";
  static constexpr const char* jwt = "bin-jwt-secret-4Rw";
  static constexpr const char* secretId = "AKIDbinarySecretId";
  static constexpr const char* secretKey = "binarySecretKeyMaterial";
  std::optional<ScratchDb> db_;
};

TEST_F(loadStorageConfigBinary, EndsWithTheStagesErrorLine) {
  const std::string host = std::string("https://") + bucketHost;
  const struct {
    const char* name;
    std::string endpoint, confirm, key;
    std::string err;
  } cases[] = {
      {"wrong server key", host + "/", bucket, "another-key",
       std::string(cannotDecrypt) + "\n"},
      {"no confirmation", host, "", encKey, std::string(mismatch) + "\n"},
      {"explicit port", host + ":443", bucket, encKey,
       std::string(badEndpoint) + "\n"},
      {"credentials in the endpoint", "https://u:pw@" + std::string(bucketHost),
       bucket, encKey, std::string(notHTTPS) + "\n"},
  };
  for (const auto& c : cases) {
    support::ClearSettings(*db_);
    insertGood(c.endpoint);
    auto res = run(c.confirm, c.key);
    EXPECT_EQ(res.status, 1) << c.name;
    EXPECT_EQ(res.err, c.err) << c.name;
    EXPECT_EQ(res.out, "") << c.name;
    expectNoSecret(res);
  }
}

TEST_F(loadStorageConfigBinary, AGoodConfigurationHandsOnToTheAssets) {
  insertGood(std::string("https://") + bucketHost + "/");
  auto res = run(bucket);
  // The media directory does not exist, so a later stage ends the run.
  EXPECT_EQ(res.status, 1);
  for (const char* own :
       {cannotDecrypt, invalidEncrypted, mismatch, notHTTPS, badEndpoint,
        noCredentials, "cannot read COS configuration"}) {
    EXPECT_NE(res.err, std::string(own) + "\n");
  }
  expectNoSecret(res);
}

}  // namespace
}  // namespace fixturelinks
