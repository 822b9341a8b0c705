/*
 * Fetches the legacy URL of each prepared avatar and compares the body with the local bytes,
 * giving one mediaFacts per asset in the order of the assets. The local digests are filled in
 * before the request, so they are present whatever the host answers. Only a 200 answer with an
 * unbroken body can yield "same" or "different", so the failures must be ruled out before the
 * bodies are compared.
 */
#include "cmd/check-test-avatars-cos/media.hpp"

#include "fixturelinks/fixture_identity.hpp"

#include "platform/crypto/crypto.hpp"

#include <string>

namespace check {

std::vector<mediaFacts> compareWithLegacy(
    platform::clock::Context& ctx, platform::http::Client& anonymous,
    const std::vector<fixturelinks::Asset>& assets, findings& f) {
  std::vector<mediaFacts> out;
  for (const fixturelinks::Asset& a : assets) {
    mediaFacts m;
    m.file = a.File;
    m.sha256 = a.SHA256;
    m.thumbnailSha256 =
        platform::crypto::Hex(platform::crypto::Sha256(a.ThumbnailData));
    const std::string what = "media: " + a.File + ": legacy URL ";
    // One byte past the file's length shows that the answer is longer.
    auto res =
        anonymous.get(ctx, fixturelinks::LegacyURL(a.File), a.Data.size() + 1);
    // Stays 0 without an answer; a body cut short still records its 200.
    if (res.ok()) m.legacyStatus = res->status;
    if (!res.ok()) {
      m.legacy = "unreachable";
      f.note(what + "not reachable (no answer)");
    } else if (res->status != 200) {
      m.legacy = "unreachable";
      f.note(what + "not reachable (HTTP " + std::to_string(res->status) + ")");
    } else if (res->bodyFailed) {
      // Bytes that broke off prove nothing either way.
      m.legacy = "unreachable";
      f.note(what + "not reachable (answer cut short)");
    } else if (res->body != a.Data) {
      m.legacy = "different";
      f.block(what + "serves other bytes than the local file");
    } else {
      m.legacy = "same";
      f.note(what + "serves the same bytes");
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace check
