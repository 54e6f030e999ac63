// The name other libraries know the screen-view reporter by: it has no
// state of its own, and its shared instance is the measurement engine's
// one reporter.
#pragma once

#include <memory>

#include "Libraries/Measurement/Reporters/MSRScreenViewReporter.h"

class ZOVAScreenViewReporter {
 public:
  ZOVAScreenViewReporter() = delete;
  static const std::shared_ptr<MSRScreenViewReporter>& sharedInstance() {
    return MSRScreenViewReporter::sharedInstance();
  }
};
