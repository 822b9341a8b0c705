#include "platform/mysql/mariadb.hpp"

#include <mysql.h>

namespace platform::mysql {

Result<std::unique_ptr<Database>> MariaDbConnector::open(std::string_view) {
  return Error("not implemented");
}

LibraryGuard::LibraryGuard() { mysql_library_init(0, nullptr, nullptr); }
LibraryGuard::~LibraryGuard() { mysql_library_end(); }

}  // namespace platform::mysql
