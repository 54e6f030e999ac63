// The payload files that stand in for the system's waiting diagnostics: read
// as the app would be handed them, delivered once and removed; whatever is
// no payload stays where it is and is never delivered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/MetricKit/DiagnosticFiles.h"
#include "Platform/MetricKit/MetricManager.h"

namespace {

namespace fs = std::filesystem;

// Each call adds one element, so the outer size counts deliveries and the inner size the payloads
// in one delivery.
struct RecordingSubscriber : mx::MetricManagerSubscriber {
  std::vector<std::vector<std::shared_ptr<mx::DiagnosticPayload>>> deliveries;
  void didReceiveDiagnosticPayloads(const std::vector<std::shared_ptr<mx::DiagnosticPayload>>& p) override {
    deliveries.push_back(p);
  }
  void didReceiveMetricPayloads(const std::vector<std::shared_ptr<mx::MetricPayload>>&) override {}
};

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next line runs.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string text(const ns::Data& data) { return std::string(data.begin(), data.end()); }

// Some keys are left out on purpose for the checks below: the crash has no virtualMemoryRegionInfo
// and the hang no metaData. exceptionCode is 0 to tell a zero that was given from a missing one.
constexpr const char* kCrashAndHang = R"({
  "timeStampBegin": 1700000000.75, "timeStampEnd": 1700086400,
  "crashDiagnostics": [{"metaData": {"appBuildVersion": "26"}, "applicationVersion": "2.6",
    "callStackTree": {"callStackPerThread": true, "callStacks": []},
    "terminationReason": "Namespace SIGNAL", "signal": 11, "exceptionType": 1, "exceptionCode": 0}],
  "hangDiagnostics": [{"applicationVersion": "2.6", "hangDuration": 2.5}]
})";

TEST(DiagnosticFiles, APayloadFileIsReadWithEveryField) {
  ns::Error error;
  auto json = ns::jsonObjectFromData(ns::Data(kCrashAndHang, kCrashAndHang + strlen(kCrashAndHang)), &error);
  ASSERT_TRUE(json);
  auto payload = mx::diagnosticPayloadFromJSON(*json);
  ASSERT_TRUE(payload);
  // The .75 shows that fractions of a second survive the reading.
  EXPECT_DOUBLE_EQ(payload->timeStampBegin.timeIntervalSince1970(), 1700000000.75);
  EXPECT_DOUBLE_EQ(payload->timeStampEnd.timeIntervalSince1970(), 1700086400);
  ASSERT_EQ(payload->crashDiagnostics.size(), 1u);
  const mx::CrashDiagnostic& crash = *payload->crashDiagnostics[0];
  EXPECT_EQ(crash.applicationVersion, "2.6");
  ASSERT_TRUE(crash.metaData);
  // The expected text has no blank after the colon, since the object is serialized again and not
  // copied from the file.
  EXPECT_EQ(text(crash.metaData->JSONRepresentation()), R"({"appBuildVersion":"26"})");
  ASSERT_TRUE(crash.callStackTree);
  EXPECT_EQ(text(crash.callStackTree->JSONRepresentation()), R"({"callStackPerThread":true,"callStacks":[]})");
  EXPECT_EQ(crash.terminationReason, std::optional<std::string>("Namespace SIGNAL"));
  EXPECT_EQ(crash.virtualMemoryRegionInfo, std::nullopt);
  EXPECT_EQ(crash.signal, std::optional<int64_t>(11));
  EXPECT_EQ(crash.exceptionType, std::optional<int64_t>(1));
  EXPECT_EQ(crash.exceptionCode, std::optional<int64_t>(0));
  ASSERT_EQ(payload->hangDiagnostics.size(), 1u);
  EXPECT_EQ(payload->hangDiagnostics[0]->hangDuration, 2.5);
  EXPECT_FALSE(payload->hangDiagnostics[0]->metaData);
  EXPECT_TRUE(payload->cpuExceptionDiagnostics.empty());

  // The string "not one" is skipped, leaving one CPU diagnostic. The mistyped "signal" does no
  // harm because a disk-write diagnostic does not look at that key.
  const char* others = R"({"cpuExceptionDiagnostics": [{"totalCPUTime": 9, "totalSampledTime": 30}, "not one"],
                           "diskWriteExceptionDiagnostics": [{"totalWritesCaused": 1e9, "signal": "x"}]})";
  payload = mx::diagnosticPayloadFromJSON(*ns::jsonObjectFromData(ns::Data(others, others + strlen(others)), &error));
  ASSERT_TRUE(payload);
  ASSERT_EQ(payload->cpuExceptionDiagnostics.size(), 1u);
  EXPECT_EQ(payload->cpuExceptionDiagnostics[0]->totalCPUTime, 9);
  EXPECT_EQ(payload->cpuExceptionDiagnostics[0]->totalSampledTime, 30);
  ASSERT_EQ(payload->diskWriteExceptionDiagnostics.size(), 1u);
  EXPECT_EQ(payload->diskWriteExceptionDiagnostics[0]->totalWritesCaused, 1e9);

  // No diagnostic, or no object: no payload.
  for (const char* none : {"{}", R"({"crashDiagnostics": []})", R"({"hangDiagnostics": {}})", "[1]", "3"}) {
    // Without fragmentsAllowed the bare 3 might be refused by the parser; here it must parse, so
    // that diagnosticPayloadFromJSON is what turns it down.
    auto value = ns::jsonObjectFromData(ns::Data(none, none + strlen(none)), &error, {.fragmentsAllowed = true});
    ASSERT_TRUE(value) << none;
    EXPECT_FALSE(mx::diagnosticPayloadFromJSON(*value)) << none;
  }
}

TEST(DiagnosticFiles, WaitingPayloadsAreDeliveredOnceAndOtherFilesStay) {
  ns::testing::TemporaryDevice device;
  const std::string folder = mx::waitingDiagnosticsDirectory();
  EXPECT_EQ(folder, device.path("App/Library/Caches/MetricKit/Diagnostics"));
  fs::create_directories(folder);
  // Created before a-hang.json, so the order checked below comes from the names and not from the
  // order of creation.
  write(folder + "/b-crash.json", kCrashAndHang);
  write(folder + "/a-hang.json", R"({"hangDiagnostics": [{"hangDuration": 1}]})");
  write(folder + "/broken.json", R"({"crashDiagnostics": [)");
  write(folder + "/empty.json", "{}");
  // The content is a valid payload, so it is the link itself, not what it points to, that must
  // keep this file from being delivered.
  write(device.path("outside.json"), kCrashAndHang);
  fs::create_symlink(device.path("outside.json"), folder + "/link.json");
  // The pipe has no writer: code that opened it for an ordinary read would hang the test here.
  ASSERT_EQ(::mkfifo((folder + "/pipe.json").c_str(), 0600), 0);
  fs::create_directory(folder + "/folder.json");

  // The manager is shared by the whole process, so what earlier tests did to it still holds,
  // including whether a first subscription has taken place.
  auto& manager = mx::MetricManager::shared();
  EXPECT_EQ(manager.deliverWaitingDiagnostics(), 0u) << "no subscriber: nothing is handed over";
  EXPECT_TRUE(fs::exists(folder + "/b-crash.json"));

  // The process's first subscription is handed what waits as it
  // subscribes; a later one when asked.
  auto subscriber = std::make_shared<RecordingSubscriber>();
  manager.addSubscriber(subscriber);
  // Covers both cases. If addSubscriber was the first subscription, the files are already gone and
  // this call delivers nothing; if not, this call makes the delivery. Either way the subscriber
  // sees exactly one.
  manager.deliverWaitingDiagnostics();
  EXPECT_EQ(manager.deliverWaitingDiagnostics(), 0u) << "delivered once";
  manager.removeSubscriber(subscriber);
  // Everything the system had, in one delivery, in name order.
  ASSERT_EQ(subscriber->deliveries.size(), 1u);
  const auto& delivered = subscriber->deliveries.back();
  // The first is a-hang.json and the second b-crash.json, which the kinds checked below confirm.
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0]->hangDiagnostics.size(), 1u);
  EXPECT_TRUE(delivered[0]->crashDiagnostics.empty());
  EXPECT_EQ(delivered[1]->crashDiagnostics.size(), 1u);

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  // directory_iterator gives no particular order, so the names are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  // Of the seven entries made, the two delivered files are gone and the five that are no payload
  // remain.
  EXPECT_EQ(left, (std::vector<std::string>{"broken.json", "empty.json", "folder.json", "link.json", "pipe.json"}));
  // The target of the link must be untouched too, not just the link.
  EXPECT_TRUE(fs::exists(device.path("outside.json")));
}

}  // namespace
