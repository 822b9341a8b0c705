/*
 * Finds a header by linear scan; lengths must agree first, so "ETag" cannot match "ETag-Old".
 */
#include "platform/http/transport.hpp"

#include <strings.h>

namespace platform::http {

std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() &&
        strncasecmp(k.data(), name.data(), name.size()) == 0) {
      return v;
    }
  }
  return "";
}

}  // namespace platform::http
