#pragma once

#include "platform/error/error.hpp"

#include <string>
#include <string_view>

namespace platform::crypto {

// Digests and MACs over OpenSSL EVP; raw bytes unless the name says Hex.
std::string Sha256(std::string_view data);
std::string Sha1(std::string_view data);
std::string HmacSha1(std::string_view key, std::string_view data);
// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string Hex(std::string_view bytes);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the
// ciphertext. Open returns nothing when the key is not 32 bytes, the sealed
// data is shorter than the tag, or the tag does not verify.
std::string AesGcmSeal(std::string_view key, std::string_view nonce,
                       std::string_view plain, std::string_view aad = {});
error::Result<std::string> AesGcmOpen(std::string_view key,
                                      std::string_view nonce,
                                      std::string_view sealed,
                                      std::string_view aad = {});

// Standard-alphabet base64 without padding: Decode skips CR and LF, refuses
// any other outside character ("=" included) and a last group of one
// character, and ignores the leftover low bits of the last group.
std::string Base64RawEncode(std::string_view bytes);
error::Result<std::string> Base64RawDecode(std::string_view text);

}  // namespace platform::crypto
