// The measurement database from a damaged file: the bytes are SQL run on a
// sound database of the engine's schema (rows put in, changed or taken out
// as damage, a crash or another program would leave them), which the
// engine then opens and reads through every reader of its tables. A
// reader may refuse what it finds; it must not crash, overrun or hang.
#include <sqlite3.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Libraries/Measurement/Core/testing/MSRMonitorTesting.h"
#include "Libraries/Measurement/Storage/MSRDatabase.h"
#include "Libraries/Measurement/Storage/MSRFileLocations.h"
#include "Libraries/WireMessages/MSRPBTextOutput.h"
#include "Platform/SystemLog/SystemLog.h"
#include "fuzz/ScratchDevice.h"

namespace {

constexpr const char* kName = "fuzz-measurement.sql";
std::string databasePath;
std::string sound;  // the file as the engine made it, empty

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The script damages this one file only: nothing that reaches another file
// or changes how the file is kept.
bool staysInTheFile(std::string script) {
  std::transform(script.begin(), script.end(), script.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"attach", "vacuum", "pragma", "load_extension", "readfile", "writefile"}) {
    if (script.find(word) != std::string::npos) return false;
  }
  return true;
}

void readEverything(MSRDatabase& database) {
  ns::Error error;
  database.queryAppMetadata(&error);
  database.dailyCounts(&error);
  database.isRawEventsTableEmpty(&error);
  database.queryLatestRawEventTime(&error);
  database.containsRealtimeRawEventsWithError(&error);
  if (std::optional<int64_t> fingerprint = database.nextMetadataFingerprintToProcess(&error)) {
    database.queryRawEventsMetadataWithFingerprint(*fingerprint, &error);
    database.rawEventsWithMetadataFingerprint(*fingerprint, &error);
    database.containsRawEventWithMetadataFingerprint(*fingerprint, &error);
  }
  database.publicEventCount(&error);
  database.allEventAggregates(&error);
  database.eventAggregatesWithName("purchase", &error);
  database.queryBundlesWithCountLimit(100, 1 << 20, &error);
  database.isQueuedBundleTableEmpty(&error);
  database.queryLatestBundleTime(&error);
  database.containsRealtimeBundlesWithError(&error);
  database.queryMeasurementConfigWithError(&error);
  database.publicUserAttributeCount(&error);
  database.userAttributeCountForOrigin("app", &error);
  database.userAttributeWithName("_fot", &error);
  database.allLifetimeValueUserAttributes(&error);
  database.userAttributesIncludingInternal(true, &error);
  database.conditionalUserPropertiesWithPrefix("", "", &error);
  database.timedOutConditionalUserPropertiesWithError(&error);
  database.expiredConditionalUserPropertiesWithError(&error);
  database.triggeredConditionalUserPropertiesWithEventName("purchase", &error);
  database.eventFiltersForEventName("purchase", &error);
  database.propertyFiltersForPropertyName("plan", &error);
  database.allAudienceIDs(&error);
  database.allSessionScopedFilters(&error);
  database.allFilterResults(&error);
  database.mainEventAndChildCountPairWithEventID(1, &error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refusals are the common case; their messages would only slow the run.
  MSRPBSetCoderOutput([](const std::string&) {});
  systemlog::Log::setSinkForTesting([](int, const std::string&) {});
  MSRMonitorSetObserverForTesting([](const MSRMonitorMessage&) {});
  fuzzing::bootScratchDevice("measurement-database");
  {
    ns::Error error;
    if (!MSRDatabase::initWithDatabaseName(kName, nullptr, &error)) std::abort();
  }
  databasePath = MSRApplicationSupportFilePath(kName);
  sound = readWhole(databasePath);
  if (sound.empty()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  if (!staysInTheFile(script)) return 0;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) std::filesystem::remove(databasePath + suffix);
  std::ofstream(databasePath, std::ios::binary | std::ios::trunc) << sound;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  ns::Error error;
  auto database = MSRDatabase::initWithDatabaseName(kName, nullptr, &error);
  if (database) readEverything(*database);
  return 0;
}
