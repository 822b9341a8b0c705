#pragma once

#include "cmd/migrate-test-avatars-cos/state.hpp"

#include "fixturelinks/assets.hpp"
#include "fixturelinks/signal_hold.hpp"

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

// Creates or confirms each of one asset's objects in the bucket, in order
// (uploadObject), proves that each public URL serves exactly the prepared
// bytes, and sets each object's two flags for what this call did; a failed
// object leaves the ones after it untried. An empty object is refused before
// anything is sent: "prepared image is empty; neither object of this avatar
// uploaded", or the same with "thumbnail" (its role). mayBePrivate, when given,
// holds the key of an object whose upload was sent but which is not yet shown
// to be public, and is empty otherwise. signals as for uploadObject: after an
// object that a signal waited for, "interrupted by SIGINT" (its name), and
// nothing more is sent.
platform::error::Result<void> upload(
    platform::clock::Context& ctx, platform::cos::Client& storage,
    platform::http::Client& publicClient, fixturelinks::Asset& a,
    std::string* mayBePrivate = nullptr,
    const fixturelinks::SignalAnswers& signals = {});

// What uploadObject did, and its verdict. Each flag is set as soon as its
// step is confirmed, so a failed call still tells what it changed.
struct [[nodiscard]] objectOutcome {
  bool uploaded = false;       // the object was created by this call
  bool publicReadSet = false;  // public read was granted by this call
  platform::error::Result<void> result;
};

// One object: looked up, created only when absent (else compared), checked
// publicly; public read is granted only to an object created here whose
// check was refused with 403. mayBePrivate as for upload. From the upload
// to the last public check a signal is held and answered on signals' err
// ("SIGINT received: finishing KEY (its ACL and public check); the run stops
// after it, by HH:MM:SS at the latest", the steps left named); the time is
// the object's requests' limits from the upload, or the run's end when
// sooner. An object that got through whole after such a signal ends with
// the error "interrupted by SIGINT" (its name), the signal then being the
// run's interrupt; a failure keeps its own error.
objectOutcome uploadObject(platform::clock::Context& ctx,
                           platform::cos::Client& storage,
                           platform::http::Client& publicClient,
                           const fixturelinks::StoredObject& object,
                           std::string* mayBePrivate = nullptr,
                           const fixturelinks::SignalAnswers& signals = {});

// Makes the clients over http and uploads every asset in list order,
// printing a verified line on out after each; an upload error comes back
// wrapped with the asset's file name and kept as the cause. Signals as for
// uploadObject.
platform::error::Result<void> uploadAll(
    runState& s, platform::http::Transport& http, platform::io::Output& out,
    const fixturelinks::SignalAnswers& signals = {});

}  // namespace migrate
