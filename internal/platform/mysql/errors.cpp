#include "platform/mysql/errors.hpp"

#include <string>

namespace platform::mysql {
namespace {

// The client library's numbers start here (CR_MIN_ERROR); the server's lie
// below.
constexpr unsigned int firstClientError = 2000;

class errorNumbers final : public std::error_category {
 public:
  const char* name() const noexcept override { return "mysql"; }
  // The server's own texts can echo user names and values; only the number
  // is ever shown.
  std::string message(int number) const override {
    return "error " + std::to_string(number);
  }
};

}  // namespace

const std::error_category& ErrorNumberCategory() {
  static const errorNumbers category;
  return category;
}

unsigned int ErrorNumber(const error::Error& e) {
  for (const error::Error* p = &e; p != nullptr; p = p->cause()) {
    const std::error_code sys = p->sys();
    if (sys && sys.category() == ErrorNumberCategory()) {
      return static_cast<unsigned int>(sys.value());
    }
  }
  return 0;
}

bool IsServerError(unsigned int number) {
  return number != 0 && number < firstClientError;
}

}  // namespace platform::mysql
