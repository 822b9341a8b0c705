#include "platform/http/curl_transport.hpp"

#include <curl/curl.h>

namespace platform::http {

CurlGlobal::CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

Result<Response> CurlTransport::send(Context&, const Request&, const Limits&) {
  return Error("not implemented");
}

}  // namespace platform::http
