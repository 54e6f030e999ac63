// A device of its own for a fuzz target whose readers reach the device's
// folders (the measurement monitor keeps its sample in the settings): made
// under the temporary directory when the target starts, booted, and
// removed when the process ends. Nothing is written to the user's devices.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Foundation/Device.h"

namespace fuzzing {

inline void bootScratchDevice(const char* name) {
  static std::string directory;
  const char* tmp = std::getenv("TMPDIR");
  directory = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillbox-fuzz-" + name + "-XXXXXX";
  if (!::mkdtemp(directory.data())) std::abort();
  ns::Device::boot(directory);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  });
}

}  // namespace fuzzing
