// A measurement database damaged between two launches of the app
// (tests/measurement_child), its rows changed with sqlite3: the next
// launch still stores, bundles and uploads every event it logs to a TLS
// server on 127.0.0.1, and what could not be read is gone or kept aside.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "Libraries/Measurement/Core/MSRNSDataAdditions.h"
#include "Libraries/Measurement/Core/tests/MeasurementChildTest.h"
#include "Libraries/Measurement/Core/tests/UploadTestSupport.h"
#include "Platform/Foundation/Date.h"

namespace msr_testing {
namespace {

constexpr const char* kDatabase = "zorori-app-measurement.sql";

class MeasurementDamagedStoreTest : public MeasurementChildTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    installApp();
    serve();
    path_ = databasePath(kDatabase);
  }

  // The "n" of every logged event the server received, from `first` to
  // `last`.
  std::multiset<int64_t> uploaded(int64_t first, int64_t last) {
    std::multiset<int64_t> numbers;
    for (const auto& batch : capturedBatches(server_->requests())) {
      for (const auto& bundle : batch.bundles) {
        for (const auto& event : bundle.events) {
          if (event.name != "e2e_event") continue;
          int64_t n = std::stoll(event.params.at("n"));
          if (n >= first && n <= last) numbers.insert(n);
        }
      }
    }
    return numbers;
  }

  // "stored <n>" for each of the numbers, then "drained".
  static std::vector<std::string> storedAndDrained(int64_t first, int64_t count) {
    std::vector<std::string> lines;
    for (int64_t n = first; n < first + count; ++n) lines.push_back("stored " + std::to_string(n));
    lines.push_back("drained");
    return lines;
  }
  std::vector<std::string> logAndDrain(int64_t first, int64_t count) {
    return runChild({"log", std::to_string(first), std::to_string(count), "drain"});
  }

  std::string path_;
};

TEST_F(MeasurementDamagedStoreTest, AnUnusableMetadataRowIsSetAsideAndMeasurementGoesOnAfresh) {
  struct Case {
    const char* name;
    const char* damage;
    const char* keptAside;  // the row as the file set aside holds it
  } cases[] = {
      {"a negative bundle index", "UPDATE app_metadata SET last_bundle_index = -7", "-7"},
      {"an index past 32 bits", "UPDATE app_metadata SET last_bundle_index = 4294967301", "4294967301"},
      {"an index that is text", "UPDATE app_metadata SET last_bundle_index = 'seven'", "seven"},
      {"only a row that is not row 1", "UPDATE app_metadata SET rowid = 2", "2"},
  };
  int64_t first = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    first += 100;
    ns::FileManager::defaultManager().removeItem(path_);
    ns::FileManager::defaultManager().removeItem(path_ + ".damaged");
    ASSERT_EQ(logAndDrain(first, 2), storedAndDrained(first, 2));
    ASSERT_EQ(sqlite(path_, c.damage), "");

    EXPECT_EQ(logAndDrain(first + 2, 2), storedAndDrained(first + 2, 2));
    EXPECT_EQ(uploaded(first, first + 3), (std::multiset<int64_t>{first, first + 1, first + 2, first + 3}));
    std::string asideQuery = std::string(c.keptAside) == "2" ? "SELECT rowid FROM app_metadata"
                                                              : "SELECT last_bundle_index FROM app_metadata";
    EXPECT_EQ(sqlite(path_ + ".damaged", asideQuery), c.keptAside) << "the damaged file is kept aside as it was";
    EXPECT_EQ(sqlite(path_, "SELECT rowid, last_bundle_index > 0 FROM app_metadata"), "1|1")
        << "a new file, counting its own bundles";

    // The launch after it uses the new file as it is.
    ns::FileManager::defaultManager().removeItem(path_ + ".damaged");
    EXPECT_EQ(logAndDrain(first + 4, 1), storedAndDrained(first + 4, 1));
    EXPECT_FALSE(ns::FileManager::defaultManager().fileExists(path_ + ".damaged"));
    EXPECT_EQ(uploaded(first, first + 4), (std::multiset<int64_t>{first, first + 1, first + 2, first + 3, first + 4}));
  }
}

TEST_F(MeasurementDamagedStoreTest, RawEventsThatCannotBeReadAreDroppedAndBundlingGoesOn) {
  ASSERT_EQ(logAndDrain(1, 2), storedAndDrained(1, 2));

  // Unreadable events, older than what the next launch logs, so bundling
  // meets them first. Under metadata of their own: bytes that are no
  // event, an event without its origin, text where the bytes belong. Then
  // a readable event under metadata that is missing, and one under
  // metadata that is no bundle.
  std::string metadata = protoc("--encode=msrpb.MeasurementBundle UploadMessages.proto", "platform: \"ios\"");
  std::string event = protoc("--encode=msrpb.Event UploadMessages.proto",
                             "params { name: \"_o\" string_value: \"app\" } timestamp_millis: 1");
  ASSERT_FALSE(metadata.empty());
  ASSERT_FALSE(event.empty());
  auto hex = [](const std::string& bytes) {
    std::string out;
    for (unsigned char byte : bytes) out += ns::format("%02X", byte);
    return "X'" + out + "'";
  };
  std::string fingerprint = std::to_string(msr_64LSBMD5(bytesOf(metadata)));
  std::string time = ns::format("%.3f", ns::Date::now().timeIntervalSince1970() - 60);
  auto row = [&](const std::string& fingerprintOfRow, const std::string& data) {
    return "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES ('e2e_event', " +
           time + ", " + fingerprintOfRow + ", " + data + ", 0);";
  };
  ASSERT_EQ(sqlite(path_, "INSERT INTO raw_events_metadata VALUES (" + fingerprint + ", " + hex(metadata) + ");" +
                              "INSERT INTO raw_events_metadata VALUES (77, X'FF');" + row(fingerprint, "X'FFFF'") +
                              row(fingerprint, "X''") + row(fingerprint, "'text'") + row("76", hex(event)) +
                              row("77", hex(event))),
            "");

  // The coder prints its refusals to standard output; the rest is the app's.
  std::vector<std::string> lines;
  for (const auto& line : logAndDrain(3, 2)) {
    if (line.rfind("<ERROR> ", 0) != 0) lines.push_back(line);
  }
  EXPECT_EQ(lines, storedAndDrained(3, 2));
  EXPECT_EQ(uploaded(1, 4), (std::multiset<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM raw_events"), "0");
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM raw_events_metadata"), "0");
}

}  // namespace
}  // namespace msr_testing
