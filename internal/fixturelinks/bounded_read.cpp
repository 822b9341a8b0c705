#include "fixturelinks/bounded_read.hpp"

namespace fixturelinks {

std::variant<std::string, ReadRefused> ReadRegularAtMost(
    const platform::fs::Fd& fd, std::size_t limit, std::string_view path) {
  using Why = ReadRefused::Why;
  auto info = platform::fs::Stat(fd, path);
  if (!info.ok()) return ReadRefused{Why::StatFailed, info.error()};
  if (!info->regular) return ReadRefused{Why::NotRegular, std::nullopt};
  if (info->size > limit) return ReadRefused{Why::TooLarge, std::nullopt};
  // One byte past the limit shows a file that grew after the check.
  auto data = platform::fs::ReadAtMost(fd, limit + 1, info->size, path);
  if (!data.ok()) return ReadRefused{Why::ReadFailed, data.error()};
  if (data->size() > limit) return ReadRefused{Why::TooLarge, std::nullopt};
  return std::move(data).value();
}

}  // namespace fixturelinks
