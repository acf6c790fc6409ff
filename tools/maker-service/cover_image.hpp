#pragma once

#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace velnora::maker {

// A square JPEG cover (480 x 480): rings over a gradient in the colour of the product's tag,
// varied by `seed`, so every product's cover looks different.
Result<std::string> make_cover_jpeg(const std::string& tag, std::uint32_t seed);

}  // namespace velnora::maker
