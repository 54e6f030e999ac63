/*
 * Answers questions about the running app from values handed in at construction. The version
 * getters go through one tolerant Info.plist lookup, while the run environment is worked out anew
 * from the stored process environment at each call.
 */
#include "Libraries/EventTransport/Sessions/ApplicationInfo.h"

#include <utility>

#include "Platform/Foundation/StringCase.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Runtime/ClassMembers.h"

ApplicationInfo::ApplicationInfo(std::string appID, std::shared_ptr<const NetworkInfoProtocol> networkInformation,
                                 std::map<std::string, std::string> envParams, std::optional<ns::Dictionary> infoDict)
    : appID_(std::move(appID)),
      networkInformation_(std::move(networkInformation)),
      envParams_(std::move(envParams)),
      infoDict_(std::move(infoDict)) {}

std::string ApplicationInfo::environment() const {
  auto variable = envParams_.find(kApplicationInfoRunEnvironmentVariable);
  if (variable == envParams_.end()) return "prod";
  std::string name = ns::lowercaseString(ns::trimmingWhitespace(variable->second));
  // Compared after trimming and lowercasing, so " Staging " gives "staging". An unknown name such
  // as "dev" falls back to "prod" like a missing variable.
  if (name == "staging" || name == "autopush") return name;
  return "prod";
}

std::string ApplicationInfo::appBuildVersion() const { return infoValue("CFBundleVersion"); }

std::string ApplicationInfo::appDisplayVersion() const { return infoValue("CFBundleShortVersionString"); }

std::string ApplicationInfo::infoValue(const std::string& key) const {
  if (!infoDict_) return "";
  const ns::Value* value = infoDict_->find(key);
  // A value of another type counts as missing: a build version stored as the number 118 gives an
  // empty string, not "118".
  if (!value || !value->isString()) return "";
  return *value->asString();
}

const bool ApplicationInfo::runtimeClass_ = rt::registerClassMembers<ApplicationInfo>(
    {rt::objectMember("networkInformation_", &ApplicationInfo::networkInformation_)});
