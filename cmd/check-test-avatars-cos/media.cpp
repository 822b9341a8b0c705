/*
 * Fetches the legacy URL of each asset and sorts the answer into one of four outcomes, giving one
 * mediaFacts per asset in the order of the assets. The same loop writes a note on each result to
 * the findings, while the returned list later goes into the JSON report. Requests go through the
 * anonymous client; the gate is consulted before each one to learn whether the host has already
 * gone silent.
 */
#include "cmd/check-test-avatars-cos/media.hpp"

#include "fixturelinks/fixture_identity.hpp"

#include "platform/crypto/crypto.hpp"

#include <string>
#include <string_view>

namespace check {
namespace {

constexpr std::string_view pngSignature = "\x89PNG\r\n\x1a\n";

}  // namespace

std::vector<mediaFacts> compareWithLegacy(
    platform::clock::Context& ctx, platform::http::Client& anonymous,
    const watchedTransport& gate,
    const std::vector<fixturelinks::Asset>& assets, findings& f) {
  f.note("media: asking the legacy host for " + std::to_string(assets.size()) +
         " avatars (up to " + std::to_string(anonymous.limit().count() / 1000) +
         " s)");
  std::vector<mediaFacts> out;
  for (const fixturelinks::Asset& a : assets) {
    mediaFacts m;
    m.file = a.File;
    m.sha256 = a.SHA256;
    m.thumbnailSha256 =
        platform::crypto::Hex(platform::crypto::Sha256(a.Thumbnail.Data));
    const std::string what = "media: " + a.File + ": legacy URL ";
    const std::string url = fixturelinks::LegacyURL(a.File);
    // Checked before each request, so that once the host is silent the remaining avatars are filed
    // as unreachable without another wait for the time limit; legacyStatus is then not set.
    if (gate.silent(url)) {
      m.legacy = Legacy::unreachable;
      f.note(what + "not asked (the host is silent)");
      out.push_back(std::move(m));
      continue;
    }
    // One byte past the file's length shows that the answer is longer.
    auto res = anonymous.get(ctx, url, a.Image.Data.size() + 1);
    if (res.ok()) m.legacyStatus = res->status;
    if (!res.ok()) {
      m.legacy = Legacy::unreachable;
      f.note(what + "not reachable (no answer)");
    } else if (res->status != 200) {
      m.legacy = Legacy::unreachable;
      f.note(what + "not reachable (HTTP " + std::to_string(res->status) + ")");
    } else if (res->bodyFailed) {
      // Bytes that broke off prove nothing either way.
      m.legacy = Legacy::unreachable;
      f.note(what + "not reachable (answer cut short)");
    } else if (res->body == a.Image.Data) {
      // Bytes are compared before the content type, so an identical file served under a wrong type
      // still counts as the same.
      m.legacy = Legacy::same;
      f.note(what + "serves the same bytes");
    } else if (res->header("Content-Type").rfind(fixturelinks::PngType, 0) !=
                   0 ||
               !res->body.starts_with(pngSignature)) {
      // A web page or an error document in place of the file.
      m.legacy = Legacy::notImage;
      f.note(what + "does not serve the image (no PNG)");
    } else {
      m.legacy = Legacy::otherBytes;
      f.note(what + "serves another PNG than the local file");
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace check
