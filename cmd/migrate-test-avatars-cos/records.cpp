#include "cmd/migrate-test-avatars-cos/records.hpp"

namespace migrate {

platform::Result<void> writeDryRunReport(platform::Output&, const std::string&,
                                         int64_t, const std::vector<asset>&) {
  return platform::Error("reports not implemented");
}
platform::Result<void> writeResultReport(platform::Output&,
                                         const resultValues&) {
  return platform::Error("reports not implemented");
}
platform::Result<void> writeBeforeRecord(const platform::fs::Root&,
                                         const std::string&, const std::string&,
                                         const std::vector<replacement>&,
                                         const std::vector<asset>&) {
  return platform::Error("records not implemented");
}
platform::Result<void> writeUploadedRecord(const platform::fs::Root&,
                                           const std::string&,
                                           const std::vector<asset>&) {
  return platform::Error("records not implemented");
}
platform::Result<void> writeResultRecord(const platform::fs::Root&,
                                         const std::string&,
                                         const resultValues&) {
  return platform::Error("records not implemented");
}
void printBackupLine(platform::Output&, const std::string&) {}
void printVerifiedLine(platform::Output&, const asset&) {}

}  // namespace migrate
