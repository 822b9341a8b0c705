#include "platform/crypto/crypto.hpp"

namespace platform::crypto {

std::string Sha256(std::string_view) { return ""; }
std::string Sha1(std::string_view) { return ""; }
std::string HmacSha1(std::string_view, std::string_view) { return ""; }
std::string Hex(std::string_view) { return ""; }
std::string AesGcmSeal(std::string_view, std::string_view, std::string_view,
                       std::string_view) {
  return "";
}
Result<std::string> AesGcmOpen(std::string_view, std::string_view,
                               std::string_view, std::string_view) {
  return Error("not implemented");
}
std::string Base64RawEncode(std::string_view) { return ""; }
Result<std::string> Base64RawDecode(std::string_view) {
  return Error("not implemented");
}

}  // namespace platform::crypto
