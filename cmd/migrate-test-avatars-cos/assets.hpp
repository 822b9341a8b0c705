#pragma once

// The asset preparation is shared with the check command; these are the
// migration's own names for it.

#include "fixturelinks/assets.hpp"

namespace migrate {

using asset = fixturelinks::Asset;

inline constexpr auto& loadAssets = fixturelinks::LoadAssets;

}  // namespace migrate
