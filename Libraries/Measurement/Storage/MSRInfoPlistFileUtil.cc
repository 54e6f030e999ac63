/*
 * Looks up the path of one bundled property list and reads that file into a dictionary; a missing
 * path ends the read early, so callers see one kind of failure, no value.
 */
#include "Libraries/Measurement/Storage/MSRInfoPlistFileUtil.h"

#include "Libraries/TelemetryCore/ZOVBundleUtil.h"
#include "Platform/Foundation/PropertyList.h"

std::optional<std::string> MSRInfoPlistFileUtil::zororiServiceInfoPlistPath() {
  // The main bundle first, then the bundle holding this code.
  return ZOVBundleUtil::optionsDictionaryPathWithResourceName("ZororiService-Info", "plist",
                                                              ZOVBundleUtil::relevantBundles());
}

std::optional<ns::Dictionary> MSRInfoPlistFileUtil::dictionaryFromZororiServiceInfoPlist() {
  auto path = zororiServiceInfoPlistPath();
  if (!path) return std::nullopt;
  return ns::readDictionaryFile(*path);
}
