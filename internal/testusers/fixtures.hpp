#pragma once

#include "platform/error/error.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace testusers {

// The fixture batch: users.test_batch of every fixture user.
inline constexpr const char* Batch = "cn-adults-20260831-v1";

// One fictional fixture profile.
struct Profile {
  std::string PublicID;
  bool IsTest = true;
  std::string TestBatch;
  std::string Label;
  std::string Nickname;
  int64_t Gender = 0;
  std::string Birthday;
  int64_t Height = 0;
  std::string CityCode;
  std::string City;
  std::string Occupation;
  std::string Bio;
  std::string AvatarFile;
  std::string Avatar;
};

// The ten avatar file names, in order.
std::vector<std::string> Avatars();

// The 100 profiles with avatars under publicBase.
platform::error::Result<std::vector<Profile>> Generate(
    const std::string& publicBase);

}  // namespace testusers
