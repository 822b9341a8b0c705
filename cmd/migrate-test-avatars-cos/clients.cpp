/*
 * Uploads the run's assets one after another and stops at the first failure. Both clients share
 * one transport: storage requests pass through the signer, public reads go out unsigned. Progress
 * is kept in the run state as the loop advances.
 */
#include "cmd/migrate-test-avatars-cos/clients.hpp"

#include "cmd/migrate-test-avatars-cos/constants.hpp"
#include "cmd/migrate-test-avatars-cos/records.hpp"
#include "cmd/migrate-test-avatars-cos/upload.hpp"

#include "platform/cos/client.hpp"
#include "platform/cos/signing_transport.hpp"
#include "platform/http/client.hpp"

#include <chrono>

namespace migrate {

using namespace std::chrono_literals;

platform::Result<void> uploadAll(runState& s, platform::http::Transport& http,
                                 platform::Output& out) {
  // Anonymous reads prove what any visitor of the public URL will get.
  platform::http::Client publicClient(http, 45s);
  platform::cos::SigningTransport signer(http,
                                         s.storage.config.get(keySecretId),
                                         s.storage.config.get(keySecretKey));
  platform::http::Client signedClient(signer, 60s);
  platform::cos::Client storage(signedClient, s.storage.endpoint);

  for (asset& a : s.assets) {
    // Cleared only after the whole list, so an early return leaves the failing file's name in
    // place.
    s.progress.uploadingFile = a.File;
    auto up = upload(s.ctx, storage, publicClient, a, &s.progress.mayBePrivate);
    if (!up.ok()) {
      // For a.png this reads "a.png: COS public URL request failed; database links unchanged".
      return platform::Error(
          a.File + ": " + up.error().message() + fixturelinks::LinksUnchanged,
          up.error());
    }
    printVerifiedLine(out, a);
  }
  s.progress.uploadingFile.clear();
  return platform::Ok();
}

}  // namespace migrate
