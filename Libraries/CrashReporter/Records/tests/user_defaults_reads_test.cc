// What the crash reporter's defaults answer for values of the wrong kind,
// what a damaged file says in the log before the store starts empty, and
// what a write says there.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Libraries/CrashReporter/Records/tests/DefaultsTest.h"
#include "Libraries/TelemetryFoundation/testing/ZULLoggerTesting.h"
#include "Platform/SystemLog/LegacyLogStore.h"

namespace dvcr_testing {
namespace {

class UserDefaultsReadsTest : public DefaultsTest {
 protected:
  void SetUp() override {
    DefaultsTest::SetUp();
    systemlog::LegacyLogStore::shared().clear();
  }
  // The crash reporter's error lines, as the core logger wrote them.
  static std::vector<std::string> errorLines() {
    ZULLoggerWaitForWritesForTesting();
    std::vector<std::string> out;
    for (auto& line : systemlog::LegacyLogStore::shared().search({})) {
      if (line["Level"] == "3" && line["Message"].find("[I-DVC000000]") != std::string::npos)
        out.push_back(line["Message"]);
    }
    return out;
  }
};

// Only numbers are booleans and integers: a string that reads as true or
// as a number anywhere else answers NO and 0 here.
TEST_F(UserDefaultsReadsTest, OnlyNumbersAnswerTheBooleanAndIntegerReads) {
  struct Case {
    const char* what;
    ns::Value value;
    bool boolean;
    int64_t integer;
  } cases[] = {
      {"the string YES", ns::Value("YES"), false, 0},
      {"the string true", ns::Value("true"), false, 0},
      {"the string 1", ns::Value("1"), false, 0},
      {"the string 42", ns::Value("42"), false, 0},
      {"the number 1", ns::Value(int64_t{1}), true, 1},
      {"the number 42", ns::Value(int64_t{42}), true, 42},
      {"the boolean YES", ns::Value(true), true, 1},
      {"the number 0", ns::Value(int64_t{0}), false, 0},
  };
  auto store = defaults();
  for (const auto& c : cases) store->setObject(c.value, c.what);
  store->synchronize();
  // Read back by the next launch, from the file.
  DVCRUserDefaultsResetForTesting();
  auto relaunched = defaults();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(relaunched->boolForKey(c.what), c.boolean);
    EXPECT_EQ(relaunched->integerForKey(c.what), c.integer);
  }
}

TEST_F(UserDefaultsReadsTest, ADamagedFileIsLoggedAndADirectoryInItsPlaceToo) {
  const std::string file = path("App/Library/Application Support/com.dodevadarud/DVCRUserDefaults.plist");
  const std::string prefix = "10.16.0 - [DozaveveDodevadarud][I-DVC000000] ";
  struct Case {
    const char* what;
    std::function<void()> lay;
    std::vector<std::string> lines;
  } cases[] = {
      {"no file", [] {}, {}},
      {"not a property list", [&] { writeAll(file, "not a property list"); },
       {prefix + "Failed to read existing UserDefaults file"}},
      {"a property list that is no dictionary",
       [&] { writeAll(file, "<plist version=\"1.0\"><array><string>x</string></array></plist>"); },
       {prefix + "Failed to read existing UserDefaults file"}},
      {"a directory", [&] { std::filesystem::create_directories(file + "/inside"); },
       {prefix + "Found directory where file expected. Removing conflicting directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(file);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    c.lay();
    DVCRUserDefaultsResetForTesting();
    systemlog::LegacyLogStore::shared().clear();
    EXPECT_TRUE(defaults()->dictionaryRepresentation().empty());
    EXPECT_EQ(errorLines(), c.lines);
  }
}

// A write that reaches the file, unprotected, says nothing; one that does
// not reach it says so.
TEST_F(UserDefaultsReadsTest, OnlyAWriteThatFailsLogsAnError) {
  auto store = defaults();
  const std::string file = store->filePath();
  store->setString("v", "k");
  store->synchronize();
  ASSERT_EQ(plistValue("k"), "v");
  EXPECT_EQ(protectionMark(file), "NSFileProtectionNone");
  EXPECT_EQ(errorLines(), std::vector<std::string>{});

  std::filesystem::remove(file);
  std::filesystem::create_directories(file + "/blocker");
  store->setString("w", "k");
  store->synchronize();
  const std::string prefix = "10.16.0 - [DozaveveDodevadarud][I-DVC000000] ";
  EXPECT_EQ(errorLines(), std::vector<std::string>{prefix + "Unable to open file for writing at path " + file});
}

}  // namespace
}  // namespace dvcr_testing
