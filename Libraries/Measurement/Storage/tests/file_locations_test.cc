// Where measurement files live, and the file and defaults-suite moves.
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Storage/testing/MSRFileLocationsTesting.h"
#include "Libraries/Measurement/Storage/tests/StorageTestSupport.h"
#include "Platform/Foundation/UserDefaults.h"

namespace msr_testing {
namespace {

// Checks where measurement files are placed and how files and defaults suites move between
// Preferences and Application Support. The path functions are asked first, both with the usual
// directories and with none; the file helpers then act on real files below device_, and the suite
// moves come last, judged both on disk and through ns::UserDefaults. The search directories are
// replaced through a free function, so the replacement outlives a test unless TearDown puts it
// back. An empty path or suite name is refused throughout, while a source that is merely missing
// counts as a move already done.
class FileLocationsTest : public StorageTest {
 protected:
  void TearDown() override {
    // The empty value drops the replacement directories before the base class cleans up, so the
    // test that takes the directories away cannot leave later tests without paths.
    MSRSetSearchPathDirectoriesForTesting({});
    StorageTest::TearDown();
  }
  std::string applicationSupport(const std::string& relative) {
    return device_.path("App/Library/Application Support/" + relative);
  }
  std::string preferences(const std::string& relative) { return device_.path("App/Library/Preferences/" + relative); }
  static bool exists(const std::string& path) { return ns::FileManager::defaultManager().fileExists(path); }
};

TEST_F(FileLocationsTest, Paths) {
  struct Case {
    const char* function;
    // All three path functions share this signature, so one table can drive them.
    std::string (*make)(const std::string&);
    const char* name;
    std::string expected;  // below the device's App/Library; "" for none
  } cases[] = {
      {"file", MSRApplicationSupportFilePath, "zorori-app-measurement.sql",
       "Application Support/Zorori/Measurement/zorori-app-measurement.sql"},
      {"file", MSRApplicationSupportFilePath, "", ""},
      {"plist", MSRApplicationSupportPlistPath, "MSRPersistedConfig",
       "Application Support/Zorori/Measurement/MSRPersistedConfig.plist"},
      {"plist", MSRApplicationSupportPlistPath, "config.plist", "Application Support/Zorori/Measurement/config.plist"},
      {"plist", MSRApplicationSupportPlistPath, "config.xml", "Application Support/Zorori/Measurement/config.xml.plist"},
      {"plist", MSRApplicationSupportPlistPath, "", ""},
      {"preferences", MSRPreferencesPlistPath, "com.zorori.zmp.measurement.monitor",
       "Preferences/com.zorori.zmp.measurement.monitor.plist"},
      {"preferences", MSRPreferencesPlistPath, "suite.plist", "Preferences/suite.plist.plist"},
      {"preferences", MSRPreferencesPlistPath, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.name);
    // An empty expectation is compared with "" itself, not with the App/Library directory, so an
    // empty name must give no path at all. The two plist functions differ over the extension:
    // "config.plist" stays as it is in Application Support, while "suite.plist" becomes
    // "suite.plist.plist" in Preferences.
    EXPECT_EQ(c.make(c.name), c.expected.empty() ? "" : device_.path("App/Library/" + c.expected));
  }
  // The table includes three empty names, and these are turned down without a message to the
  // monitor.
  EXPECT_TRUE(monitor_.messages().empty());
}

TEST_F(FileLocationsTest, WithoutTheDirectoriesThereIsNoPath) {
  // The monitor these messages go to is made on first use and starts on its
  // own queue by reading its suite, whose path comes from these very
  // directories: made and started before they vanish, it adds no message
  // of its own to the three below, however late its queue runs.
  MSRMeasurement::monitor();
  MSRMonitorWaitForTesting();
  // Drops whatever the start-up logged, so the count below covers just the three path calls.
  monitor_.clear();
  MSRSetSearchPathDirectoriesForTesting({[] { return std::nullopt; }, [] { return std::nullopt; }});
  EXPECT_EQ(MSRApplicationSupportFilePath("a.sql"), "");
  EXPECT_EQ(MSRApplicationSupportPlistPath("a"), "");
  EXPECT_EQ(MSRPreferencesPlistPath("a"), "");
  auto messages = monitor_.messages();
  // Stops the test here if a message is missing, since the lines below index up to messages[2].
  // The messages stand in the order of the calls: file, plist, preferences.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].code, 19001);
  EXPECT_EQ(messages[0].message, "NSSearchPath for ApplicationSupport directory is empty");
  EXPECT_EQ(messages[2].code, 19000);
  EXPECT_EQ(messages[2].message, "NSSearchPath for Library directory is empty");
  for (const auto& message : messages) EXPECT_EQ(message.level, 2);
  EXPECT_TRUE(loggerLines().empty()) << "level 2 is never printed";

  // A store then has no path to open.
  ns::Error error;
  EXPECT_EQ(MSRSqliteStore::initWithDatabasePath(MSRApplicationSupportFilePath("a.sql"), &error), nullptr);
  EXPECT_EQ(describe(error), measurementError(1, "Received empty database path on init"));
}

TEST_F(FileLocationsTest, MovingAFile) {
  struct Case {
    const char* name;
    const char* source;       // "file", "directory" or nullptr (nothing)
    const char* destination;  // the same
    bool overwrite;
    bool answer;
    const char* sourceAfter;       // "file" contents, "directory", or nullptr
    const char* destinationAfter;  // the same
  } cases[] = {
      {"nothing to move", nullptr, nullptr, false, true, nullptr, nullptr},
      {"into a new directory", "file", nullptr, false, true, nullptr, "source"},
      {"source is a directory", "directory", nullptr, false, false, "directory", nullptr},
      {"destination is a directory", "file", "directory", true, false, "source", "directory"},
      {"both files, kept", "file", "file", false, true, nullptr, "destination"},
      {"both files, overwritten", "file", "file", true, true, nullptr, "source"},
  };
  auto& files = ns::FileManager::defaultManager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works in a folder of its own, so nothing left by one can decide the next. The
    // destination's parents differ from the source's: in "into a new directory" nothing has made
    // deep/to beforehand, and the move itself must create it.
    std::string source = device_.path(std::string("moves/") + c.name + "/from/item");
    std::string destination = device_.path(std::string("moves/") + c.name + "/deep/to/item");
    // A null kind leaves the path absent. The ASSERT inside returns from this lambda only, so the
    // case goes on after a failed set-up.
    auto make = [&](const char* kind, const std::string& path, const char* contents) {
      if (!kind) return;
      if (std::string(kind) == "directory") {
        ASSERT_TRUE(files.createDirectory(path, true));
      } else {
        writeFile(path, contents);
      }
    };
    make(c.source, source, "source");
    make(c.destination, destination, "destination");
    // A true answer means that nothing is left at the source, not that its contents arrived. With
    // a file on both sides and overwrite false, the source is removed and the destination keeps
    // "destination"; with overwrite true it ends up holding "source". Whenever the answer is
    // false, both sides stay as they were.
    EXPECT_EQ(MSRMoveFileAtPath(source, destination, c.overwrite), c.answer);
    // Reduces a path to one word or the file's contents, so that absence, a directory and either
    // text can be compared in the same way.
    auto state = [&](const std::string& path) -> std::string {
      bool isDirectory = false;
      if (!files.fileExists(path, &isDirectory)) return "(none)";
      return isDirectory ? "directory" : readFile(path);
    };
    EXPECT_EQ(state(source), c.sourceAfter ? c.sourceAfter : "(none)");
    EXPECT_EQ(state(destination), c.destinationAfter ? c.destinationAfter : "(none)");
  }
  EXPECT_FALSE(MSRMoveFileAtPath("", device_.path("x"), true));
  // This test never creates "x", and a missing source alone would succeed, so the false answer
  // here comes from the empty destination.
  EXPECT_FALSE(MSRMoveFileAtPath(device_.path("x"), "", true));
}

TEST_F(FileLocationsTest, DeletingAndExcludingFiles) {
  std::string path = applicationSupport("Zorori/Measurement/file");
  writeFile(path, "x");
  ns::Error error;
  EXPECT_TRUE(MSRExcludeFileFromBackup(path, &error)) << error.description();
  EXPECT_TRUE(ns::FileManager::defaultManager().isExcludedFromBackup(path));
  EXPECT_TRUE(MSRDeleteFileAtPath(path, &error));
  EXPECT_FALSE(exists(path));
  // Deleting a file that is already gone is an error, unlike moving one. The error comes from the
  // Cocoa domain, while the empty path below gets the measurement library's own error.
  EXPECT_FALSE(MSRDeleteFileAtPath(path, &error));
  EXPECT_EQ(error.domain(), ns::kCocoaErrorDomain);
  EXPECT_FALSE(MSRExcludeFileFromBackup(path, &error));
  EXPECT_FALSE(MSRDeleteFileAtPath("", &error));
  EXPECT_EQ(describe(error), measurementError(1, "Received empty path for deleting file"));
}

TEST_F(FileLocationsTest, ADefaultsSuiteMovesToApplicationSupportAndBack) {
  const std::string suite = "MSRPersistedConfig";
  // One value of each kind a property list can hold. The integer needs more than 32 bits, and the
  // real has a fraction, so neither survives being narrowed or rounded. The date counts from 2001:
  // 700,000,000 seconds later is 2023-03-08T20:26:40Z, the text looked for below. The three data
  // bytes are "AH//" in base64.
  const ns::Dictionary values{
      {"/zorori/measurement/app_instance_id", "4C0F2A1B"},
      {"/zorori/measurement/first_open_time", static_cast<long long>(1700000000000)},
      {"/zorori/measurement/session_timeout", 1800.5},
      {"/zorori/measurement/measurement_enabled", true},
      {"/zorori/measurement/last_upload", ns::Date(700000000)},
      {"/zorori/measurement/deep_link", ns::Data{0x00, 0x7f, 0xff}},
      {"/zorori/measurement/audiences", ns::Array{"a", 2}},
      {"/zorori/measurement/consent", ns::Dictionary{{"ad_storage", "granted"}}},
  };
  {
    auto defaults = ns::UserDefaults::withSuiteName(suite);
    for (const auto& [key, value] : values) defaults->setObject(value, key);
  }
  const std::string inPreferences = preferences(suite + ".plist");
  const std::string inApplicationSupport = applicationSupport("Zorori/Measurement/" + suite + ".plist");
  ASSERT_TRUE(exists(inPreferences));

  // Looks at the file twice, as XML text from plistutil and through ns::readDictionaryFile. The
  // second check alone would pass if our writer and reader agreed on the same mistake.
  auto checkEveryValue = [&](const std::string& path) {
    std::string xml = plistutil(path);
    for (const char* text : {"<key>/zorori/measurement/app_instance_id</key>", "<string>4C0F2A1B</string>",
                             "<integer>1700000000000</integer>", "<real>1800.5</real>", "<true/>",
                             "<date>2023-03-08T20:26:40Z</date>", "AH//", "<string>a</string>", "<integer>2</integer>",
                             "<key>ad_storage</key>", "<string>granted</string>"}) {
      EXPECT_NE(xml.find(text), std::string::npos) << text << " missing from\n" << xml;
    }
    auto read = ns::readDictionaryFile(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, values);
  };

  ASSERT_TRUE(MSRMovePreferencesToApplicationSupport(suite));
  EXPECT_FALSE(exists(inPreferences));
  checkEveryValue(inApplicationSupport);
  EXPECT_EQ(ns::UserDefaults::withSuiteName(suite)->dictionaryRepresentation(), ns::Dictionary{})
      << "the suite's domain is gone";

  ASSERT_TRUE(MSRMovePreferencesFromApplicationSupport(suite));
  EXPECT_FALSE(exists(inApplicationSupport));
  checkEveryValue(inPreferences);
  // The file being back is not enough: the suite was read as empty after the first move, and must
  // now show the restored values rather than that earlier state.
  auto defaults = ns::UserDefaults::withSuiteName(suite);
  for (const auto& [key, value] : values) EXPECT_EQ(defaults->objectForKey(key), value) << key;
}

TEST_F(FileLocationsTest, SuiteMovesKeepWhatIsAlreadyInPlace) {
  const std::string suite = "MSRSuite";
  const std::string inApplicationSupport = applicationSupport("Zorori/Measurement/" + suite + ".plist");
  ASSERT_TRUE(ns::FileManager::defaultManager().createDirectory(applicationSupport("Zorori/Measurement"), true));
  ASSERT_TRUE(ns::writePropertyListFile(ns::Value(ns::Dictionary{{"kept", "support"}}), inApplicationSupport,
                                        ns::PropertyListFormat::Binary, nullptr));
  // The value comes before the key: this stores "preferences" under the key "dropped".
  ns::UserDefaults::withSuiteName(suite)->setObject("preferences", "dropped");

  // The file already in Application Support wins; the suite's file goes.
  EXPECT_TRUE(MSRMovePreferencesToApplicationSupport(suite));
  EXPECT_FALSE(exists(preferences(suite + ".plist")));
  EXPECT_EQ(ns::readDictionaryFile(inApplicationSupport), (ns::Dictionary{{"kept", "support"}}));

  // Back: it replaces the suite's own values whole.
  ns::UserDefaults::withSuiteName(suite)->setObject("preferences", "dropped");
  EXPECT_TRUE(MSRMovePreferencesFromApplicationSupport(suite));
  EXPECT_EQ(ns::readDictionaryFile(preferences(suite + ".plist")), (ns::Dictionary{{"kept", "support"}}));
  // The suite is replaced, not merged, so a key that the moved file lacks must disappear.
  EXPECT_EQ(ns::UserDefaults::withSuiteName(suite)->objectForKey("dropped"), std::nullopt);

  // A move that fails (a folder in the way) leaves the settings where
  // they are, on disk and in the suite.
  const std::string blocked = "MSRBlockedSuite";
  // The directory sits at the very path the suite's plist would take, which makes the file move
  // fail as in "destination is a directory" above.
  ASSERT_TRUE(ns::FileManager::defaultManager().createDirectory(
      applicationSupport("Zorori/Measurement/" + blocked + ".plist"), true));
  ns::UserDefaults::withSuiteName(blocked)->setObject("kept", "setting");
  EXPECT_FALSE(MSRMovePreferencesToApplicationSupport(blocked));
  EXPECT_EQ(ns::readDictionaryFile(preferences(blocked + ".plist")), (ns::Dictionary{{"setting", "kept"}}));
  EXPECT_EQ(ns::UserDefaults::withSuiteName(blocked)->objectForKey("setting"), ns::Value("kept"));

  // Nothing on either side: nothing to move, which succeeds.
  EXPECT_TRUE(MSRMovePreferencesToApplicationSupport("MSRNoSuchSuite"));
  EXPECT_TRUE(MSRMovePreferencesFromApplicationSupport("MSRNoSuchSuite"));
  // An empty suite name fails, although a suite that does not exist succeeds.
  EXPECT_FALSE(MSRMovePreferencesToApplicationSupport(""));
  EXPECT_FALSE(MSRMovePreferencesFromApplicationSupport(""));
}

}  // namespace
}  // namespace msr_testing
