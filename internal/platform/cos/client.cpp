/*
 * Sends object reads, create-only writes and ACL changes to one bucket and turns each failure into
 * an error that names the operation. The public operations refuse an empty key, build a request on
 * the object's URL and pass it to a shared call, which sends it and judges the answer. A status
 * from 200 to 299 is a success; other answers are searched for an error document unless they are
 * redirects or were cut short. The HTTP client is held by reference and must outlive the object.
 */
#include "platform/cos/client.hpp"

#include "platform/cos/signature.hpp"

#include <pugixml.hpp>

#include <optional>
#include <string_view>
#include <utility>

namespace platform::cos {
namespace {

// The Code and RequestId of a COS error document, when the body is one.
std::optional<error::ServiceRecord> errorDocument(const std::string& body) {
  if (body.empty()) return std::nullopt;
  pugi::xml_document doc;
  // pugixml detects the encoding itself, so a UTF-16 document is read too; a malformed or cut one
  // fails to load and gives no record.
  if (!doc.load_buffer(body.data(), body.size())) return std::nullopt;
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "Error") return std::nullopt;
  // A missing child reads as an empty string, so a document without a Code still gives a record.
  return error::ServiceRecord{root.child("Code").text().get(),
                              root.child("RequestId").text().get()};
}

}  // namespace

Client::Client(http::Client& signedClient, url::Url bucketUrl)
    : http_(signedClient), bucket_(std::move(bucketUrl)) {}

std::string ObjectUrl(const url::Url& bucketUrl, std::string_view key) {
  return bucketUrl.scheme + "://" + bucketUrl.host + ObjectPath(key);
}

std::string Client::objectUrl(const std::string& key) const {
  return ObjectUrl(bucket_, key);
}

error::Result<http::Response> Client::call(clock::Context& ctx,
                                           const char* operation,
                                           http::Request req, size_t maxBody) {
  const std::string what = std::string("COS ") + operation + " failed";
  // Taken now because req is moved away by the send below.
  const bool read = req.method == "GET";
  auto res = http_.send(ctx, std::move(req), maxBody);
  if (!res.ok()) {
    return error::Error(what + ": " + res.error().message(), res.error());
  }
  const int status = res->status;
  const bool success = status >= 200 && status < 300;
  // An object whose bytes broke off is handed to the caller, who compares
  // them; any other answer cut short is no verdict of the service.
  if (res->bodyFailed && !(success && read)) {
    return error::Error(what + ": answer cut short");
  }
  if (success) return res;
  // A 409 whose document has the Code FileAlreadyExists ends as "COS PUT Object failed: HTTP 409
  // FileAlreadyExists". With an empty Code the text stops at the status, but the record is still
  // attached.
  std::string msg = what + ": HTTP " + std::to_string(status);
  // A redirect is never a service verdict, whatever its body says.
  if (status >= 300 && status < 400) return error::Error(msg);
  if (auto record = errorDocument(res->body)) {
    if (!record->code.empty()) msg += " " + record->code;
    return error::Error(msg, std::move(*record));
  }
  return error::Error(msg);
}

error::Result<http::Response> Client::getObject(clock::Context& ctx,
                                                const std::string& key,
                                                size_t maxBody) {
  // An empty key would leave a URL that names the bucket instead of an object.
  if (key.empty()) {
    return error::Error("COS GET Object failed: empty object key");
  }
  http::Request req;
  req.method = "GET";
  req.url = objectUrl(key);
  return call(ctx, "GET Object", std::move(req), maxBody);
}

error::Result<void> Client::putObject(clock::Context& ctx,
                                      const std::string& key,
                                      const std::string& body,
                                      const std::string& contentType,
                                      const std::string& cacheControl) {
  if (key.empty()) {
    return error::Error("COS PUT Object failed: empty object key");
  }
  http::Request req;
  req.method = "PUT";
  req.url = objectUrl(key);
  req.headers = {{"Content-Type", contentType},
                 {"Content-Length", std::to_string(body.size())},
                 {"Cache-Control", cacheControl},
                 {"x-cos-forbid-overwrite", "true"}};
  req.body = body;
  auto res = call(ctx, "PUT Object", std::move(req), 0);
  if (!res.ok()) return res.error();
  return error::Ok();
}

error::Result<void> Client::putObjectAcl(clock::Context& ctx,
                                         const std::string& key) {
  if (key.empty()) {
    return error::Error("COS PUT Object acl failed: empty object key");
  }
  http::Request req;
  req.method = "PUT";
  // Added after the key is encoded, so that this question mark starts the query instead of
  // belonging to the path.
  req.url = objectUrl(key) + "?acl";
  req.headers = {{"x-cos-acl", "public-read"}, {"Content-Length", "0"}};
  auto res = call(ctx, "PUT Object acl", std::move(req), 0);
  if (!res.ok()) return res.error();
  return error::Ok();
}

}  // namespace platform::cos
