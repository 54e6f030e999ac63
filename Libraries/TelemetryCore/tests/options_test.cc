/*
 * Checks how an options object is filled from a property list, guarded against edits, compared,
 * and turned into analytics switches, along with the version strings and the bundle identifier
 * match. Most of the checks run over tables, and a table that depends on the app calls useApp for
 * each row before it makes or reads any options. That order matters because the default options
 * file, the Info.plist switches and the bundle identifier come from the current main bundle. The
 * logger's lines are part of the result: a good read leaves none, a failed one leaves exactly one.
 */
#include "Libraries/TelemetryCore/REVUvevivo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "Libraries/TelemetryCore/ZOVBundleUtil.h"
#include "Libraries/TelemetryCore/ZOVCoreVersion.h"
#include "Libraries/TelemetryCore/tests/TelemetryCoreTest.h"
#include "Platform/Foundation/tests/PropertyListTestSupport.h"

namespace zov_testing {
namespace {

// Eight keys, the number the dictionary check counts. There is no client ID, so an absent key can
// be seen to read as nothing, and the measurement and collection switches have opposite values, so
// mixing them up fails the test.
constexpr const char* kOptionsXML = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>API_KEY</key><string>AQbxTestKey-123</string>
  <key>ZCM_SENDER_ID</key><string>123456789</string>
  <key>PROJECT_ID</key><string>quillbox-test</string>
  <key>STORAGE_BUCKET</key><string>quillbox-test.example</string>
  <key>BUNDLE_ID</key><string>com.tavrix.Quillbox</string>
  <key>ZORORI_APP_ID</key><string>1:123456789:ios:0123abcd</string>
  <key>IS_MEASUREMENT_ENABLED</key><true/>
  <key>DOZAVEVE_ANALYTICS_COLLECTION_ENABLED</key><false/>
</dict>
</plist>
)";

// The failure cases are plain lambdas that reach the fixture through an OptionsTest reference, so
// the helpers they call have to be public here.
class OptionsTest : public TelemetryCoreTest {
 public:
  using TelemetryCoreTest::writeOptionsFile;
  std::string devicePath(const std::string& relative) const { return device_->path(relative); }
};

TEST_F(OptionsTest, ReadsTheOptionsFileInEitherFormat) {
  for (std::string format : {"xml", "bin"}) {
    SCOPED_TRACE(format);
    // The options file is written into the current app's bundle, so the app has to be set up
    // first.
    useApp({});
    std::string path = writeOptionsFile(kOptionsXML, format);
    std::ifstream in(path, std::ios::binary);
    // A binary property list starts with the eight bytes bplist00. The check proves that the
    // helper wrote the format asked for; a file shorter than that leaves zero bytes in the buffer
    // and does not match.
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head == "bplist00", format == "bin");

    std::shared_ptr<REVUvevivo> options = REVUvevivo::defaultOptions();
    ASSERT_TRUE(options);
    EXPECT_EQ(REVUvevivo::defaultOptions(), options) << "one shared object";
    EXPECT_EQ(options->APIKey(), "AQbxTestKey-123");
    EXPECT_EQ(options->ZCMSenderID(), "123456789");
    EXPECT_EQ(options->projectID(), "quillbox-test");
    EXPECT_EQ(options->storageBucket(), "quillbox-test.example");
    EXPECT_EQ(options->bundleID(), "com.tavrix.Quillbox");
    EXPECT_EQ(options->zororiAppID(), "1:123456789:ios:0123abcd");
    EXPECT_EQ(options->clientID(), std::nullopt);
    EXPECT_TRUE(options->usingOptionsFromDefaultPlist());
    EXPECT_FALSE(options->isEditingLocked());
    EXPECT_TRUE(options->isMeasurementEnabled());
    EXPECT_FALSE(options->isAnalyticsCollectionEnabled());
    // The dictionary keeps every key of the file, the two analytics switches included.
    EXPECT_EQ(REVUvevivo::defaultOptionsDictionary()->size(), 8u);

    std::shared_ptr<REVUvevivo> fromPath = REVUvevivo::initWithContentsOfFile(path);
    ASSERT_TRUE(fromPath);
    // Equality looks at the contents and not at where they came from: the two are equal although
    // only the default one reports the default plist.
    EXPECT_TRUE(fromPath->isEqual(options.get()));
    EXPECT_FALSE(fromPath->usingOptionsFromDefaultPlist()) << "read from a path the app names";
    EXPECT_FALSE(fromPath->copy()->usingOptionsFromDefaultPlist());
    EXPECT_TRUE(loggerMessages().empty());
  }
}

TEST_F(OptionsTest, EachFailureIsOneErrorLine) {
  // Each row provokes one failure and names the code and text that must be logged for it.
  struct Case {
    std::string what;
    std::function<bool(OptionsTest&)> run;  // whether options came out
    std::string code;
    std::string message;
  } cases[] = {
      {"no options file", [](OptionsTest&) { return REVUvevivo::defaultOptions() != nullptr; }, "I-COR000012",
       "Could not locate configuration file: 'ZororiService-Info.plist'."},
      {"an array in the options file",
       [](OptionsTest& t) {
         // Well-formed as a property list, but its root is an array, so this fails on the root's
         // type and not on parsing.
         t.writeOptionsFile(R"(<?xml version="1.0"?><plist version="1.0"><array><string>x</string></array></plist>)",
                            "bin");
         // When no options come out, the dictionary is asked for as well. Both calls together may
         // leave only the one line checked below, so the second must not log the failure again.
         bool made = REVUvevivo::defaultOptions() != nullptr;
         return made || REVUvevivo::defaultOptionsDictionary().has_value();
       },
       "I-COR000011", "The configuration file is not a dictionary: 'ZororiService-Info.plist'."},
      {"no path", [](OptionsTest&) { return REVUvevivo::initWithContentsOfFile(std::nullopt) != nullptr; },
       "I-COR000013", "The plist file path is nil."},
      {"a missing file",
       [](OptionsTest&) { return REVUvevivo::initWithContentsOfFile("/nonexistent/Options.plist") != nullptr; },
       "I-COR000014",
       "The configuration file at /nonexistent/Options.plist does not exist or is not a well-formed plist file."},
      {"a file that is no property list",
       [](OptionsTest& t) {
         // Cut off in the middle of a key. The temporary stream is closed at the end of the
         // statement, so the text is on disk before it is read.
         std::string path = t.devicePath("garbage.plist");
         std::ofstream(path) << "<plist><dict><key>API_KEY";
         return REVUvevivo::initWithContentsOfFile(path) != nullptr;
       },
       "I-COR000014", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    useApp({});
    EXPECT_FALSE(c.run(*this));
    auto lines = loggerLines();
    // Stops the whole test when the count is wrong, because the checks below index the first line.
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines.back()["Message"]);
    // Level 3 is the system log's error level.
    EXPECT_EQ(lines[0]["Level"], "3");
    // For the first row this is "10.16.0 - [DozaveveCore][I-COR000012] ", with the message
    // following directly.
    std::string prefix = "10.16.0 - [DozaveveCore][" + c.code + "] ";
    // Searching backwards from position 0 can only match at the start, so 0 means that the line
    // begins with the prefix.
    EXPECT_EQ(lines[0]["Message"].rfind(prefix, 0), 0u) << lines[0]["Message"];
    // A row may leave its message out, and then only the level and the prefix are checked.
    if (!c.message.empty()) {
      EXPECT_EQ(lines[0]["Message"], prefix + c.message);
    }
  }
}

TEST_F(OptionsTest, LockedOptionsAndTheirCopiesRefuseEveryEdit) {
  using Edit = std::function<void(REVUvevivo&)>;
  // The same edits run three times: on unlocked options, where they must pass, then on the locked
  // options and on their copy. The last one clears a property, which counts as an edit just like
  // setting one. A new setter needs a row here to be covered.
  const Edit edits[] = {
      [](REVUvevivo& o) { o.setAPIKey("k"); },
      [](REVUvevivo& o) { o.setClientID("c"); },
      [](REVUvevivo& o) { o.setTrackingID("t"); },
      [](REVUvevivo& o) { o.setZCMSenderID("s"); },
      [](REVUvevivo& o) { o.setProjectID("p"); },
      [](REVUvevivo& o) { o.setAndroidClientID("a"); },
      [](REVUvevivo& o) { o.setZororiAppID("1:1:ios:1"); },
      [](REVUvevivo& o) { o.setDatabaseURL("https://db.example"); },
      [](REVUvevivo& o) { o.setStorageBucket("b"); },
      [](REVUvevivo& o) { o.setBundleID("com.example"); },
      [](REVUvevivo& o) { o.setDeepLinkURLScheme("quillbox"); },
      [](REVUvevivo& o) { o.setAppGroupID("group.example"); },
      [](REVUvevivo& o) { o.setAPIKey(std::nullopt); },
  };
  // Only the app ID and the sender ID are given; the bundle ID is filled in without being set.
  REVUvevivo options("1:123:ios:abc", "123");
  EXPECT_EQ(options.bundleID(), kTestBundleIdentifier) << "the main bundle's identifier";
  EXPECT_FALSE(options.usingOptionsFromDefaultPlist());
  for (const auto& edit : edits) EXPECT_NO_THROW(edit(options));
  // The lock comes before the copy, because the test is about a copy inheriting it.
  options.setEditingLocked(true);
  std::shared_ptr<REVUvevivo> copy = options.copy();
  ASSERT_TRUE(copy->isEditingLocked());
  for (REVUvevivo* target : {&options, copy.get()}) {
    for (const auto& edit : edits) {
      try {
        edit(*target);
        // Reached only when the edit did not throw. It records the failure without leaving the
        // loop, so the remaining edits are still tried.
        ADD_FAILURE() << "an edit went through";
      } catch (const ns::Exception& e) {
        EXPECT_EQ(e.name(), "com.dozaveve.core");
        EXPECT_EQ(e.reason(),
                  "Attempted to modify options after it's set on VIDUve. Please modify all properties before "
                  "initializing VIDUve.");
      }
    }
  }
  EXPECT_TRUE(copy->isEqual(&options)) << "nothing changed";
}

TEST_F(OptionsTest, EqualityAndHash) {
  writeOptionsFile(kOptionsXML, "xml");
  std::string path = bundlePath() + "/ZororiService-Info.plist";
  // Two separate reads of one file give two objects, so the equality below is by contents and not
  // by identity.
  auto a = REVUvevivo::initWithContentsOfFile(path);
  auto b = REVUvevivo::initWithContentsOfFile(path);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->isEqual(b.get()));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(nullptr));

  // A property set on one side only must make the two unequal whichever side is asked. Giving the
  // other side the same value makes them equal again, hash included.
  b->setAppGroupID("group.com.tavrix.Quillbox");
  EXPECT_FALSE(a->isEqual(b.get()));
  EXPECT_FALSE(b->isEqual(a.get()));
  a->setAppGroupID("group.com.tavrix.Quillbox");
  EXPECT_TRUE(a->isEqual(b.get()));
  EXPECT_EQ(a->hash(), b->hash());

  a->setDeepLinkURLScheme("quillbox");
  EXPECT_FALSE(a->isEqual(b.get()));
  b->setDeepLinkURLScheme("quillbox");
  // The URL schemes match again by now, so the difference found next comes from the project ID
  // alone.
  b->setProjectID("another-project");
  EXPECT_FALSE(a->isEqual(b.get()));

  auto copy = a->copy();
  EXPECT_TRUE(copy->isEqual(a.get()));
  EXPECT_EQ(copy->hash(), a->hash());
}

TEST_F(OptionsTest, AnalyticsSwitches) {
  const ns::Value yes(true), no(false);
  struct Case {
    std::string what;
    ns::Dictionary options;
    ns::Dictionary info;  // the app's Info.plist
    // The last flag tells whether the app itself made the choice. A boolean for measurement or
    // collection counts whether on or off, deactivation counts only when on, and the text "YES"
    // switches measurement and collection on without counting.
    bool deactivated, collection, measurement, explicitlySet;
  } cases[] = {
      {"nothing set", {}, {}, false, false, false, false},
      {"measurement on", {{"IS_MEASUREMENT_ENABLED", yes}}, {}, false, true, true, true},
      {"collection off, measurement on",
       {{"IS_MEASUREMENT_ENABLED", yes}, {"DOZAVEVE_ANALYTICS_COLLECTION_ENABLED", no}},
       {},
       false,
       false,
       true,
       true},
      {"Info.plist overrides the options' collection switch",
       {{"DOZAVEVE_ANALYTICS_COLLECTION_ENABLED", no}},
       {{"DOZAVEVE_ANALYTICS_COLLECTION_ENABLED", yes}},
       false,
       true,
       false,
       true},
      {"Info.plist overrides the options' measurement switch",
       {{"IS_MEASUREMENT_ENABLED", yes}},
       {{"IS_MEASUREMENT_ENABLED", no}},
       false,
       false,
       false,
       true},
      {"deactivated in the options",
       {{"DOZAVEVE_ANALYTICS_COLLECTION_DEACTIVATED", yes},
        {"IS_MEASUREMENT_ENABLED", yes},
        {"DOZAVEVE_ANALYTICS_COLLECTION_ENABLED", yes}},
       {},
       true,
       false,
       false,
       true},
      {"deactivated in Info.plist",
       {{"DOZAVEVE_ANALYTICS_COLLECTION_ENABLED", yes}},
       {{"DOZAVEVE_ANALYTICS_COLLECTION_DEACTIVATED", yes}},
       true,
       false,
       false,
       true},
      {"deactivated switched off", {{"DOZAVEVE_ANALYTICS_COLLECTION_DEACTIVATED", no}}, {}, false, false, false, false},
      {"a string is on but not explicit", {{"IS_MEASUREMENT_ENABLED", ns::Value("YES")}}, {}, false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Info.plist is read through the main bundle, so the row's app is installed before the options
    // are asked.
    useApp(c.info);
    REVUvevivo options(c.options);
    EXPECT_EQ(options.isAnalyticsCollectionDeactivated(), c.deactivated);
    EXPECT_EQ(options.isAnalyticsCollectionEnabled(), c.collection);
    EXPECT_EQ(options.isMeasurementEnabled(), c.measurement);
    EXPECT_EQ(options.isAnalyticsCollectionExplicitlySet(), c.explicitlySet);
  }
}

TEST_F(OptionsTest, AnalyticsSwitchesAreReadOncePerObject) {
  REVUvevivo options(ns::Dictionary{{"IS_MEASUREMENT_ENABLED", ns::Value(true)}});
  ns::Dictionary info{{"DOZAVEVE_ANALYTICS_COLLECTION_DEACTIVATED", ns::Value(true)}};
  // The first call merges the given Info.plist entries into the options' own, one key from each
  // side, which makes the two entries expected below.
  ns::Dictionary first = options.analyticsOptionsDictionaryWithInfoDictionary(info);
  EXPECT_EQ(first.size(), 2u);
  EXPECT_TRUE(options.isAnalyticsCollectionDeactivated()) << "kept from the first reading, not the main bundle's";
  // An empty dictionary on the second call changes nothing: the deactivated entry is still there,
  // because the merged result was kept.
  EXPECT_EQ(options.analyticsOptionsDictionaryWithInfoDictionary({}), first);
}

TEST_F(OptionsTest, CoreVersionAndLibraryVersionID) {
  EXPECT_EQ(ZOVCoreVersionString(), "10.16.0");
  // The version's 10 and 16 lead the ID without dots, and zeros fill the rest.
  EXPECT_EQ(REVUvevivo::libraryVersionID(), "101600000");
}

TEST_F(OptionsTest, BundleIdentifierChecks) {
  // An app has to match the expected identifier exactly. An extension (.appex) may also match
  // after its own last part is removed: com.tavrix.Quillbox.Jotshare then matches
  // com.tavrix.Quillbox. Only one part is removed, so com.tavrix does not match, and the same
  // longer identifier in a .app bundle does not match com.tavrix.Quillbox.
  struct Case {
    std::string bundleName;
    std::string bundleIdentifier;
    std::string expected;
    bool matches;
  } cases[] = {
      {"Quillbox.app", "com.tavrix.Quillbox", "com.tavrix.Quillbox", true},
      {"Quillbox.app", "com.tavrix.Quillbox", "com.tavrix.Other", false},
      {"Quillbox.app", "com.tavrix.Quillbox.Jotshare", "com.tavrix.Quillbox", false},
      {"Jotshare.appex", "com.tavrix.Quillbox.Jotshare", "com.tavrix.Quillbox", true},
      {"Jotshare.appex", "com.tavrix.Quillbox.Jotshare", "com.tavrix.Quillbox.Jotshare", true},
      {"Jotshare.appex", "com.tavrix.Quillbox.Jotshare", "com.tavrix", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundleName + " " + c.expected);
    // The bundle's file name is passed along because its extension decides whether the shorter
    // identifier is accepted.
    useApp({{ns::Bundle::kIdentifierKey, ns::Value(c.bundleIdentifier)}}, {}, {}, c.bundleName);
    EXPECT_EQ(ZOVBundleUtil::hasBundleIdentifierPrefix(c.expected, ZOVBundleUtil::relevantBundles()), c.matches);
  }
  EXPECT_EQ(ZOVBundleUtil::bundleIdentifierByRemovingLastPartFrom("com.tavrix.Quillbox"), "com.tavrix");
  EXPECT_EQ(ZOVBundleUtil::bundleIdentifierByRemovingLastPartFrom("Quillbox"), "");
}

}  // namespace
}  // namespace zov_testing
