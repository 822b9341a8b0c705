/*
 * Checks the crypto functions against known vectors, by round trips and with inputs that must be
 * refused. Raw results are compared through Hex, so a fault there would also show up in the
 * digest, HMAC and AES vector tests. EXPECT lets the remaining rows of a table run after a
 * failure, while ASSERT stops a test before it uses a value that is not there.
 */
#include "platform/crypto/crypto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::crypto {
namespace {

TEST(Digests, KnownVectors) {
  EXPECT_EQ(Hex(Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The result is raw bytes; as hex it would be 64 characters.
  EXPECT_EQ(Sha256("abc").size(), 32u);
}

// The keys are 20, 4 and 80 bytes long, so both sides of SHA-1's 64-byte block size are covered.
TEST(HmacSha1, Rfc2202Vectors) {
  const struct {
    std::string key, data, mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Hex(HmacSha1(c.key, c.data)), c.mac) << c.data;
}

TEST(Hex, LowerCaseHighNibbleFirst) {
  // The explicit length is needed because the leading zero byte would otherwise end the string at
  // once.
  EXPECT_EQ(Hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(Hex(""), "");
}

// Lengths 0 to 6 meet each remainder modulo 3 at least twice. The bytes 0xfb 0xff give indexes 62,
// 63 and 60, which reaches '+' and '/' and checks bytes above 0x7f.
TEST(Base64Raw, EncodesWithoutPadding) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg"},
               {"fo", "Zm8"},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg"},
               {"fooba", "Zm9vYmE"},
               {"foobar", "Zm9vYmFy"},
               {"\xfb\xff", "+/8"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64RawEncode(c.in), c.out) << c.in;
    auto back = Base64RawDecode(c.out);
    ASSERT_TRUE(back.ok()) << c.out;
    EXPECT_EQ(*back, c.in);
  }
}

// Line breaks may fall inside a group, but spaces, tabs and padding are refused, as is a single
// character left over after full groups.
TEST(Base64Raw, DecodeEdgeCases) {
  const struct {
    const char* text;
    bool ok;
    std::string out;
  } cases[] = {
      {"Zm9v\r\nYmFy", true, "foobar"},
      {"\nZ\rm\n8\r\n", true, "fo"},
      {"Zh", true, "f"},    // leftover low bits not zero: ignored
      {"Zm9", true, "fo"},  // likewise with three characters
      {"Zg==", false, ""},
      {"Zg=", false, ""},
      {"Z", false, ""},
      {"Zm9vY", false, ""},
      {"Zm9v ", false, ""},
      {" Zm9v", false, ""},
      {"Zm-v", false, ""},  // URL-safe alphabet is not ours
      {"Zm_v", false, ""},
      {"Zm9v\t", false, ""},
      {"\r\n", true, ""},
  };
  for (const auto& c : cases) {
    auto r = Base64RawDecode(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    // Reads the value only when there is one; a mismatch in ok() has already been reported.
    if (r.ok() && c.ok) {
      EXPECT_EQ(*r, c.out) << c.text;
    }
  }
  // A byte of 0x80 falls in none of the decoder's ranges, whether char is signed or not.
  auto bad = Base64RawDecode("Zm9\x80");
  EXPECT_FALSE(bad.ok());
}

// An empty plaintext yields the 16-byte tag alone; 16 bytes yield as much ciphertext and then the
// tag, which pins the output order.
TEST(AesGcm, NistVectors) {
  const std::string key(32, '\0'), nonce(12, '\0');
  EXPECT_EQ(Hex(AesGcmSeal(key, nonce, "")),
            "530f8afbc74536b9a963b4f1c4cb738b");
  EXPECT_EQ(Hex(AesGcmSeal(key, nonce, std::string(16, '\0'))),
            "cea7403d4d606b6e074ec5d3baf39d18"
            "d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(AesGcm, RoundTripAndRefusals) {
  const std::string key = Sha256("key"), other = Sha256("other");
  const std::string nonce = "0123456789ab";
  for (std::string plain :
       {std::string(), std::string("x"), std::string(1000, 'p')}) {
    std::string sealed = AesGcmSeal(key, nonce, plain);
    // Stops here if sealing failed, since back() and front() below must not be called on an empty
    // string.
    ASSERT_EQ(sealed.size(), plain.size() + 16);
    auto opened = AesGcmOpen(key, nonce, sealed);
    ASSERT_TRUE(opened.ok()) << plain.size();
    EXPECT_EQ(*opened, plain);

    // From here on, one input at a time differs from what was sealed: key, nonce, last byte, first
    // byte, additional data.
    EXPECT_FALSE(AesGcmOpen(other, nonce, sealed).ok());
    EXPECT_FALSE(AesGcmOpen(key, "0123456789ac", sealed).ok());
    std::string flipped = sealed;
    flipped.back() ^= 1;
    EXPECT_FALSE(AesGcmOpen(key, nonce, flipped).ok());
    flipped = sealed;
    // For the empty plaintext this byte belongs to the tag; for the longer ones it is ciphertext,
    // so both parts are shown to be protected.
    flipped.front() ^= 1;
    EXPECT_FALSE(AesGcmOpen(key, nonce, flipped).ok());
    EXPECT_FALSE(AesGcmOpen(key, nonce, sealed, "aad").ok());
  }
  // One byte short of a tag, so it is refused on length alone.
  EXPECT_FALSE(AesGcmOpen(key, nonce, std::string(15, 'x')).ok());
  EXPECT_FALSE(
      AesGcmOpen(key.substr(0, 16), nonce, AesGcmSeal(key, nonce, "a")).ok());
  EXPECT_FALSE(AesGcmOpen(key, "short", AesGcmSeal(key, nonce, "a")).ok());
}

// Leaving the additional data out must fail just like changing the case of one letter.
TEST(AesGcm, AdditionalDataMustMatch) {
  const std::string key = Sha256("key"), nonce(12, 'n');
  std::string sealed = AesGcmSeal(key, nonce, "secret", "context");
  EXPECT_FALSE(AesGcmOpen(key, nonce, sealed).ok());
  EXPECT_FALSE(AesGcmOpen(key, nonce, sealed, "contexT").ok());
  auto opened = AesGcmOpen(key, nonce, sealed, "context");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, "secret");
  // A nonce of the wrong length makes sealing return "", which no successful seal can produce.
  EXPECT_EQ(AesGcmSeal(key, "short", "x"), "");
}

}  // namespace
}  // namespace platform::crypto
