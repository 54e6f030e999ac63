// What the records keep of a build id as readelf prints it.
#pragma once

#include <string>

namespace dvcr_testing {

// An image's uuid: the build id's first 16 bytes, a shorter id (a linker's
// 8-byte default) padded with zero bytes.
inline std::string uuidOfBuildId(std::string hex) {
  hex.resize(32, '0');
  return hex;
}

}  // namespace dvcr_testing
