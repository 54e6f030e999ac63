// Remote configurations from the configuration server: the bytes are a
// configuration message, made this app's, applied to a configuration over
// a real database on a scratch device, and read through every flag and
// per-event reader the engine uses. Each bounded flag must answer a value
// inside its bounds, whatever the served text says.
#include <cmath>
#include <cstdlib>
#include <string>

#include "Libraries/Measurement/Core/testing/MSRMonitorTesting.h"
#include "Libraries/Measurement/Storage/MSRDatabase.h"
#include "Libraries/Measurement/Storage/MSRRemoteConfig.h"
#include "Libraries/WireMessages/MSRPBConfigurationMessages.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Libraries/WireMessages/MSRPBTextOutput.h"
#include "Platform/SystemLog/SystemLog.h"
#include "fuzz/ScratchDevice.h"

namespace {

constexpr const char* kAppID = "1:123:ios:abc";
// These are the indexes the message accessors take, each tied to one message type: the first two
// belong to MSRPBMeasurementConfig, kEventConfigName to MSRPBEventConfig.
constexpr int32_t kConfigAppID = 1;
constexpr int32_t kConfigEventConfigs = 4;
constexpr int32_t kEventConfigName = 0;

// Made once in LLVMFuzzerInitialize and shared by every input after it, so an input pays for
// decoding and reading but not for opening a database.
std::shared_ptr<MSRDatabase> database;
std::shared_ptr<MSRRemoteConfig> config;

template <class T>
void within(T value, T low, T high) {
  // Both ends are inclusive. The test is negated rather than written as value < low || value >
  // high because a NaN fails every comparison: here it aborts, in the other form it would pass as
  // in range.
  if (!(value >= low && value <= high)) std::abort();
}

// The flags are read from c alone; served only supplies the event names to ask the per-event
// readers about.
void readEverything(const MSRRemoteConfig& c, const MSRPBMeasurementConfig& served) {
  within(c.uploadingBackoffInterval(), 3600.0, 604800.0);
  within(c.maxAudienceCount(), 0, 500);
  within(c.maxFiltersPerAudience(), 0, 100);
  within(c.maxFilterResultCount(), 0, 2000);
  within(c.maxParametersPerFilter(), 0, 250);
  within(c.adIDCacheTime(), 0.0, 86400.0);
  within(c.networkTimeout(), 30.0, 3600.0);
  within(c.maxTrackedCurrencies(), 1, 100);
  within(c.maxPublicUserProperties(), 25, 100);
  within(c.maxEventNameCardinality(), 500, 2000);
  within(c.maxPublicEventParams(), 25, 100);
  within(c.uploadingInterval(), 15.0, 86400.0);
  within(c.uploadingInitialDelayInterval(), 1.0, 86400.0);
  // T is named where the reader's type may not match the int literals: deduction needs all three
  // arguments to agree, while a named T lets them convert.
  within<int64_t>(c.uploadMaxBundlesLimit(), 1, 10000);
  within<int64_t>(c.uploadMaxEventsPerBundle(), 1, 1000000);
  within<int64_t>(c.uploadMaxSizeLimitBytes(), 0, 10485760);
  within(c.uploadingRetryCount(), 1, 24);
  within(c.uploadingRetryInterval(), 60.0, 86400.0);
  within<int64_t>(c.maxBundlesCreatedPerIteration(), 1, 10000);
  within(c.maxRealtimeEventCountPerDay(), 0, 10);
  within(c.uploadingDebugModeInterval(), 1.0, 15.0);
  within(c.uploadingRealTimeInterval(), 10.0, 15.0);
  within(c.analyticsAccountTimeZoneOffsetMinutes(), -900, 900);
  within(c.maxItemScopedCustomParameters(), 10, 35);
  within(c.maxPSMRetryCount(), 0, 10);
  within(c.PSMRetryInterval(), 30.0, 1800.0);
  within(c.maxDeferredDeepLinkRetryCount(), 0, 10);
  within(c.attributionCacheTTLInterval(), 86400.0, 2592000.0);
  within(c.remoteConfigCacheTimeInterval(), 60.0, 86400.0);
  within(c.SKANInitialCVFetchDelay(), 30.0, 3600.0);
  within(c.SKANCVFetchRetryLimit(), 1, 10);
  within(c.SKANFirstWindowCVFetchRetryLimit(), 1, 10);
  // Unbounded ones and the rest: read for what reading them does.
  c.databaseDeleteStaleBundlesInterval();
  c.maxQueueTime();
  c.monitoringSamplePeriod();
  c.sessionDefaultMinimumInterval();
  c.sessionDefaultTimeoutInterval();
  c.sessionEventUserEngagementInterval();
  c.maxConversionsPerDay();
  c.maxEventsPerDay();
  c.maxPublicEventsPerDay();
  c.maxErrorEventsPerDay();
  c.maxEventsStored();
  c.blocklistInternal();
  c.blocklistPublic();
  c.isEventSamplingEnabled();
  c.checksumEnabled();
  c.isSessionIDEnabled();
  c.uploadURL();
  c.dataControls();
  c.experimentIDs();
  c.version();
  // A configuration without event configs gives an empty array, so the loop body never runs.
  for (const MSRPBArrayElement& e :
       MSRPBMessageGetArray<MSRPBEventConfig>(&served, kConfigEventConfigs).value_or(MSRPBArray())) {
    auto event = MSRPBArrayElementMessage<MSRPBEventConfig>(e);
    if (!event) continue;
    // An event config without a name is still asked about, under the empty name.
    std::string name = MSRPBMessageGetString(event.get(), kEventConfigName).value_or("");
    c.eventConfigWithName(name);
    c.isEventBlocklisted(name);
    c.isEventCustomConversion(name);
    c.eventHasSamplingRate(name);
    // Checked whether or not the event has a rate of its own, so the answer for an event without
    // one must also lie in 1 to 65535; a 0 aborts.
    within(c.samplingRateForEvent(name), 1, 65535);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refusals are the common case; their messages would only slow the run.
  MSRPBSetCoderOutput([](const std::string&) {});
  systemlog::Log::setSinkForTesting([](int, const std::string&) {});
  MSRMonitorSetObserverForTesting([](const MSRMonitorMessage&) {});
  // Comes before the database is opened, so that its file is made on the scratch device.
  fuzzing::bootScratchDevice("remote-config");
  ns::Error error;
  database = MSRDatabase::initWithDatabaseName("fuzz-config.sql", nullptr, &error);
  if (!database) std::abort();
  config = MSRRemoteConfig::initWithAppID(kAppID, database, nullptr);
  // Every input dereferences config unchecked, so a failed setup has to stop the run here.
  if (!config) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto served = MSRPBMeasurementConfig::initWithBuffer(ns::Data(data, data + size));
  if (!served) return 0;
  // Replaces whatever app ID the bytes carried with the one config was made with, and must come
  // before the parse that reads the message.
  MSRPBMessageSetString(served.get(), kConfigAppID, kAppID);
  config->parseRemoteConfigFromMeasurementConfig(served);
  readEverything(*config, *served);
  // config outlives the input, so its state is reset before the next one; otherwise a finding
  // could depend on earlier inputs and not repeat from its own bytes. The early return above needs
  // no reset, as nothing has been applied by then.
  config->reset();
  return 0;
}
