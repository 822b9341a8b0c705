#pragma once

#include "cmd/migrate-test-avatars-cos/state.hpp"

#include "fixturelinks/assets.hpp"

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/http/transport.hpp"
#include "platform/io/output.hpp"

#include <string>

namespace platform::http {
class Client;
}
namespace platform::cos {
class Client;
}

namespace migrate {

// Creates or confirms one asset's image and thumbnail in the bucket, proves
// both public URLs serve exactly the prepared bytes, and sets the asset's four
// flags for what this call did. An empty image or thumbnail is refused before
// anything is sent: "prepared image is empty; neither object of this avatar
// uploaded", or the same with "thumbnail". mayBePrivate, when given, holds
// the key of an object whose upload was sent but which is not yet shown to be
// public, and is empty otherwise.
platform::error::Result<void> upload(platform::clock::Context& ctx,
                                     platform::cos::Client& storage,
                                     platform::http::Client& publicClient,
                                     fixturelinks::Asset& a,
                                     std::string* mayBePrivate = nullptr);

// One object for uploadObject: its key, the URL that must serve it
// publicly, and the type and bytes it must hold. The strings are the
// caller's and must outlive the call.
struct objectUpload {
  const std::string& key;
  const std::string& publicURL;
  const std::string& contentType;
  const std::string& data;
};

// What uploadObject did, and its verdict. Each flag is set as soon as its
// step is confirmed, so a failed call still tells what it changed.
struct [[nodiscard]] objectOutcome {
  bool uploaded = false;       // the object was created by this call
  bool publicReadSet = false;  // public read was granted by this call
  platform::error::Result<void> result;
};

// One object: looked up, created only when absent (else compared), checked
// publicly; public read is granted only to an object created here whose
// check was refused with 403. mayBePrivate as for upload.
objectOutcome uploadObject(platform::clock::Context& ctx,
                           platform::cos::Client& storage,
                           platform::http::Client& publicClient,
                           const objectUpload& object,
                           std::string* mayBePrivate = nullptr);

// Makes the clients over http and uploads every asset in list order,
// printing a verified line on out after each; an upload error comes back
// wrapped with the asset's file name and kept as the cause.
platform::error::Result<void> uploadAll(runState& s,
                                        platform::http::Transport& http,
                                        platform::io::Output& out);

}  // namespace migrate
