// Decrypt on three texts cut from the input at NUL bytes: the stored value,
// IM_CONFIG_ENCRYPTION_KEY and IM_JWT_SECRET. Besides the value as given,
// each run seals the stored text under the keys the server would derive and
// demands that Decrypt opens exactly that text again.
#include "fixturelinks/storage_config.hpp"

#include "platform/crypto/crypto.hpp"

#include "fuzz/fuzz_support.hpp"

#include <string>

namespace {

constexpr std::string_view marker = "enc:v1:";
constexpr std::string_view msgInvalid = "invalid encrypted COS credential";
constexpr std::string_view msgCannot =
    "cannot decrypt COS credential with server encryption key";

// The stored form the application server writes: marker, then base64 of
// nonce, ciphertext and tag, here broken by a CR LF where `wrapAt` says.
std::string seal(std::string_view keyText, std::string_view plain,
                 size_t wrapAt) {
  const std::string key = platform::crypto::Sha256(keyText);
  const std::string nonce = platform::crypto::Sha256(plain).substr(0, 12);
  std::string b64 = platform::crypto::Base64RawEncode(
      nonce + platform::crypto::AesGcmSeal(key, nonce, plain));
  b64.insert(wrapAt % (b64.size() + 1), "\r\n");
  return std::string(marker) + b64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::splitAtNul(fuzz::bytes(data, size), 3);
  const std::string& stored = parts[0];
  const std::string encKey = parts.size() > 1 ? parts[1] : "";
  const std::string jwt = parts.size() > 2 ? parts[2] : "";

  auto out = fixturelinks::Decrypt(stored, encKey, jwt);
  if (stored.substr(0, marker.size()) != marker) {
    FUZZ_CHECK(out.ok() && *out == stored);
  } else if (!out.ok()) {
    const std::string& m = out.error().message();
    FUZZ_CHECK(m == msgInvalid || m == msgCannot);
  } else {
    FUZZ_CHECK(!encKey.empty() || !jwt.empty());
  }

  // Round trips through each key the server may have used.
  const std::string jwtText = jwt + ":platform-bootstrap";
  if (!encKey.empty()) {
    auto opened =
        fixturelinks::Decrypt(seal(encKey, stored, size), encKey, jwt);
    FUZZ_CHECK(opened.ok() && *opened == stored);
    // Without its variable the first key is never tried.
    auto without = fixturelinks::Decrypt(seal(encKey, stored, size), "", jwt);
    FUZZ_CHECK(!without.ok() || encKey == jwtText);
  }
  if (!jwt.empty()) {
    // The first candidate fails (unless it is the same key) and the second
    // opens.
    auto opened = fixturelinks::Decrypt(seal(jwtText, stored, 0), encKey, jwt);
    FUZZ_CHECK(opened.ok() && *opened == stored);
  }
  return 0;
}
