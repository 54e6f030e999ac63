// The consent that applies from start-up. A lower source number ranks
// higher: 10 the facade's consent, 20 the Info.plist's defaults, 30 the
// analytics interface's consent, 40 consent given in the start options,
// 100 none.
#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/TelemetryCore/VOZIzizuzoveEntryPoint.h"
#include "Platform/Runtime/Runtime.h"

namespace {

constexpr int64_t kFacadeSource = 10, kInfoPlistSource = 20, kInterfaceSource = 30, kStartOptionsSource = 40;

bool hasEntries(const std::optional<ns::Dictionary>& settings) { return settings && !settings->empty(); }

}  // namespace

void MSRMeasurement::setProspectiveConsentSettings() {
  const int64_t current = MSRConsentSettingsUtil::consentSource();
  const std::optional<ns::Dictionary> facade = MSRAnalytics::consentSettings3P();
  const std::optional<ns::Dictionary> onStart = MSRAnalytics::consentSettings1PStart();
  const ns::Dictionary fromPlist = MSRConsentSettingsUtil::consentSettingsFromPlist();

  std::optional<ns::Dictionary> candidate;
  int64_t source = kFacadeSource;
  if (!fromPlist.empty() && MSRConsentSettingsUtil::isConsentSourceHigherPriority(kInfoPlistSource)) {
    candidate = fromPlist;
    source = kInfoPlistSource;
  } else if (rt::classFromString(kVOZIzizuzoveClassName) &&
             (current == kInterfaceSource || current == kStartOptionsSource)) {
    // With the facade present, consent kept from the analytics interface or
    // from an earlier start's options goes. The options of this start were
    // read before the clear and still count: without them a launch given
    // the same options as the one before would run with no consent at all.
    MSRAnalytics::clearConsent();
    if (hasEntries(onStart)) {
      candidate = onStart;
      source = kStartOptionsSource;
    }
  } else if (!hasEntries(onStart)) {
    candidate = facade;
  } else if (MSRConsentSettingsUtil::isConsentSourceHigherPriority(kStartOptionsSource)) {
    candidate = onStart;
    source = kStartOptionsSource;
  } else {
    candidate = facade;
  }
  if (!hasEntries(candidate) || !MSRConsentSettingsUtil::isConsentSourceHigherPriority(source)) return;
  MSRConsentSettingsUtil::setConsentSettings(candidate);
  MSRConsentSettingsUtil::setConsentSource(source);
  MSRAnalytics::persistConsentSettings(candidate, source);
}
