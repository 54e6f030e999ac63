// For tests: the device's Network/hosts, which sends the hosts the app
// names to local servers of the test's own.
#pragma once

#include <filesystem>
#include <fstream>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox::testing {

// The hosts of every server the app and its libraries reach, mapped to one
// local server in the device's Network/hosts.
inline void mapEveryServer(const DeviceDirectory& device, int port) {
  std::filesystem::create_directories(device.path("Network"));
  std::ofstream hosts(device.path("Network/hosts"));
  for (const char* host : {"config.tavrix.example", "lookup.store.example", "config.measurement.invalid",
                           "upload.measurement.invalid", "installations.dozaveve.example",
                           "settings.dodevadarud.invalid"})
    hosts << host << " " << port << "\n";
}

}  // namespace quillbox::testing
