// The start-up test's child: runs the transport's start-up in a fresh
// process and prints each registered uploader's target, with "shared" when
// it is the process's ZTCCTUploader; with "registrations", it prints the
// registrar's lines instead, in the order they were logged.
//
//   EventTransport_startup_child <device directory> [registrations]
#include <cstdio>
#include <string>
#include <vector>

#include "Libraries/EventTransport/ZTCCTUploader.h"
#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCORRegistrar.h"
#include "Libraries/EventTransport/ZTCORTransportStartUp.h"
#include "Platform/Foundation/Device.h"

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "registrations")) return 2;
  ns::Device::boot(argv[1]);
  std::vector<std::string> lines;
  const long threshold = ZTCORConsoleLogThreshold;
  if (argc == 3) {
    ZTCORConsoleLogThreshold = 0;
    ZTCORConsoleLogSetSinkForTesting([&](const std::string& line) {
      if (line.find("Registered") != std::string::npos) lines.push_back(line);
    });
  }
  ZTCORTransportStartUp();
  auto uploaders = ZTCORRegistrar::sharedInstance()->targetToUploader();  // after every registration
  ZTCORConsoleLogSetSinkForTesting(nullptr);
  ZTCORConsoleLogThreshold = threshold;
  if (argc == 3) {
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    return 0;
  }
  for (const auto& [target, uploader] : uploaders) {
    std::printf("%ld %s\n", static_cast<long>(target), uploader == ZTCCTUploader::sharedInstance() ? "shared" : "other");
  }
  return 0;
}
