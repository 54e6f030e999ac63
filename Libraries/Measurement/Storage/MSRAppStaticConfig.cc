#include "Libraries/Measurement/Storage/MSRAppStaticConfig.h"

std::shared_ptr<MSRAppStaticConfig> MSRAppStaticConfig::sharedInstance() {
  // Never destroyed: a queue still at work while exit() runs may reach it.
  static const auto& instance = *new std::shared_ptr<MSRAppStaticConfig>(std::make_shared<MSRAppStaticConfig>());
  return instance;
}
