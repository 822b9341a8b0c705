#include "platform/mysql/mysql.hpp"

namespace platform::mysql {

Result<Dsn> ParseDsn(std::string_view) { return Error("invalid DSN"); }

std::string FormatDsn(const Dsn&) { return ""; }

}  // namespace platform::mysql
