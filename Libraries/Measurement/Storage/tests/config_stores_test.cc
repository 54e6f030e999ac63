// The configuration stores on a real device: the property list in
// Application Support, the defaults suite through both faces, the keychain
// value, and the small helpers beside them.
#include <sys/stat.h>

#include <random>

#include "Libraries/EventTransport/tests/ChildProcess.h"
#include "Libraries/Measurement/Storage/MSRAppStaticConfig.h"
#include "Libraries/Measurement/Storage/MSRInfoPlistFileUtil.h"
#include "Libraries/Measurement/Storage/MSRKeychainWrapper.h"
#include "Libraries/Measurement/Storage/MSRPersistentDictionary.h"
#include "Libraries/Measurement/Storage/MSRUserDefaults.h"
#include "Libraries/Measurement/Storage/MSRUserPropertyNameMap.h"
#include "Libraries/Measurement/Storage/tests/ConfigTestSupport.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Security/Keychain.h"

namespace msr_testing {
namespace {

// The length 3 is given outright because a plain C string would end at the NUL and leave just "a",
// which is a value that can be written.
const ns::Value kNulString(std::string("a\0b", 3));
// Taken as seconds, this is about 95 years before the zero point of ns::Date. At the top level
// both stores refuse it or something like it, while inside a list the defaults keep it.
const ns::Value kFarDate(ns::Date(-3.0e9));

// Values the property-list file cannot hold, at the top or further in.
struct Unwritable {
  // Doubles as the trace text, so a failing row can be told from the others in the loops that use
  // the table.
  const char* what;
  ns::Value value;
  // True makes the defaults test pass over the row, since the expected refusal does not happen
  // there. Leaving it false claims that the user defaults throw on the value too, so choose it
  // with care when adding a row.
  bool binaryListsHoldIt = false;  // user defaults are kept as binary lists
};
// Each row hides the bad part at a different place: a dictionary value, an array element, two
// levels down, and a key. The property-list store must refuse all four with 43003, so a check of
// the outermost value alone would not pass.
const Unwritable kNestedUnwritables[] = {
    {"null inside a dictionary", ns::Value(ns::Dictionary{{"inner", ns::Value()}})},
    {"NUL character inside an array", ns::Value(ns::Array{ns::Value("fine"), kNulString}), true},
    {"far date two levels in", ns::Value(ns::Dictionary{{"list", ns::Array{kFarDate}}}), true},
    {"NUL character in an inner key", ns::Value(ns::Dictionary{{std::string("k\0", 2), 1}})},
};

// ---- The property list in Application Support ------------------------------

class PersistentDictionaryTest : public ConfigTest {
 protected:
  // Uses the same name as open(), so that what a test reads or plants here is the very file the
  // store works on.
  static std::string path() { return MSRApplicationSupportPlistPath("config"); }
  // Calling this again after the first store is released gives a store that has loaded the file.
  // The check is an EXPECT because the ASSERT macros return without a value and cannot be used in
  // a function that returns one.
  static std::shared_ptr<MSRPersistentDictionary> open() {
    auto store = MSRPersistentDictionary::initWithFileName("config");
    EXPECT_TRUE(store);
    return store;
  }
};

// Runs every refusal against one store that already holds a good value, then checks three things:
// the code logged, the untouched value, and that a later write still reaches the file.
TEST_F(PersistentDictionaryTest, RefusedKeysAndValuesChangeNothingAndTheFileKeepsTakingWrites) {
  auto store = open();
  // The refused values below go to this same key, so one that slipped through would replace "kept"
  // and be noticed.
  store->setObject(ns::Value("kept"), "k");
  struct Case {
    std::string what;
    std::function<void()> call;
    long code;
  };
  // The code tells what was refused: 43002 for an empty key on a write or removal, 43001 for an
  // empty key on a read, 43003 for a value that cannot be stored.
  std::vector<Case> cases = {
      {"empty key", [&] { store->setObject(ns::Value("x"), ""); }, 43002},
      {"empty key removed", [&] { store->removeObjectForKey(""); }, 43002},
      {"empty key read", [&] { EXPECT_FALSE(store->objectForKey("")); }, 43001},
      {"null", [&] { store->setObject(ns::Value(), "k"); }, 43003},
      {"NUL character", [&] { store->setObject(kNulString, "k"); }, 43003},
  };
  // The lambda may hold a reference past the end of the loop because it refers to an element of
  // the static table, not to a copy made for one pass.
  for (const auto& unwritable : kNestedUnwritables)
    cases.push_back({unwritable.what, [&] { store->setObject(unwritable.value, "k"); }, 43003});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The comparison below is with the whole log, so it has to start empty. It then also fails if
    // one call logs its code twice.
    clearLog();
    c.call();
    EXPECT_EQ(loggedCodes(), std::vector<long>{c.code});
    EXPECT_EQ(store->stringForKey("k"), "kept");
  }
  EXPECT_FALSE(store->objectForKey("k")->isNull());

  // Nothing unwritable got in, so later values reach the file.
  store->setObject(ns::Value(ns::Dictionary{{"nested", ns::Array{1, 2}}}), "later");
  // Releasing the store writes what is pending, which spares the test the one-second wait. The
  // look for 43000, the code of a failed write, has to come after this, as the write may not have
  // been tried before.
  store.reset();
  EXPECT_FALSE(logged(43000));
  EXPECT_EQ(plistutilDictionary(path()),
            (ns::Dictionary{{"k", "kept"}, {"later", ns::Dictionary{{"nested", ns::Array{1, 2}}}}}));
  // A second store has nothing in memory yet, so this answer comes from the file.
  EXPECT_EQ(open()->stringForKey("k"), "kept");
}

// Proves that nothing was written in two ways: the store reports no pending write, and the file on
// disk is still the same one with the same time.
TEST_F(PersistentDictionaryTest, AnEqualValueOrAMissingKeyWritesNothing) {
  {
    // The inner scope releases this store, which puts the file on disk before its state is taken.
    auto store = open();
    store->setObject(ns::Value(1), "n");
    store->setObject(ns::Value("v"), "s");
  }
  struct stat before {};
  ASSERT_EQ(::stat(path().c_str(), &before), 0);

  // A fresh store compares the new values with those it loaded from the file, so equality has to
  // survive the round trip through the property list.
  auto store = open();
  store->setObject(ns::Value(1), "n");
  store->setObject(ns::Value("v"), "s");
  store->removeObjectForKey("absent");
  // Has to be asked before the release below, while there is still a store to ask.
  EXPECT_FALSE(store->hasPendingPersistence());
  store.reset();
  struct stat after {};
  ASSERT_EQ(::stat(path().c_str(), &after), 0);
  // An atomic write puts a new file in place of the old one, which changes the inode number. The
  // modification time below covers a write made into the existing file.
  EXPECT_EQ(after.st_ino, before.st_ino) << "an atomic write would have made a new file";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(PersistentDictionaryTest, ABurstIsWrittenOneSecondAfterItsFirstChangeAndSynchronizeNeverWrites) {
  // With the virtual clock the delay passes only when the test advances it, so a slow machine
  // cannot make the write come early.
  ns::Clock::useVirtual(ns::Date(1000));
  auto store = open();
  store->setObject(ns::Value("one"), "a");
  store->synchronize();
  // The first change is at 1000 and the second at 1000.999. If the second restarted the delay, the
  // write would be due at 1001.999 and the wait further down would fail.
  ns::Clock::advance(0.999);
  store->setObject(ns::Value("two"), "b");
  store->synchronize();
  // One millisecond before the write is due. Both calls to synchronize were made with changes
  // waiting, so a file here would be their doing.
  EXPECT_FALSE(exists(path()));
  EXPECT_TRUE(store->hasPendingPersistence());

  // Completes the second: 0.999 + 0.001 = 1.0 after the first change. Both values go out in this
  // one write.
  ns::Clock::advance(0.001);
  // The test does not count on the write being finished when advance returns, so it polls for the
  // file.
  ASSERT_TRUE(eventually([&] { return exists(path()); }));
  EXPECT_EQ(plistutilDictionary(path()), (ns::Dictionary{{"a", "one"}, {"b", "two"}}));
  EXPECT_FALSE(store->hasPendingPersistence());
}

TEST_F(PersistentDictionaryTest, AReleasedStoreLeavesItsLatestContent) {
  // The clock is never advanced in this test, so the delayed write does not come due and the file
  // can only come from the release of the store.
  ns::Clock::useVirtual(ns::Date(1000));
  {
    auto store = open();
    store->setObject(ns::Value(1), "a");
    // Three kinds of change are overtaken before any write: "a" goes from 1 to 2, and "b" is added
    // and removed. The file must show the end state, with no trace of 1 or "gone".
    store->setObject(ns::Value(2), "a");
    store->setObject(ns::Value("gone"), "b");
    store->removeObjectForKey("b");
    store->setObject(ns::Value(ns::Date(1.0e9)), "c");
  }
  EXPECT_EQ(plistutilDictionary(path()), (ns::Dictionary{{"a", 2}, {"c", ns::Date(1.0e9)}}));

  {
    auto store = open();
    // Clearing is itself a change to be written: the file stays and holds an empty dictionary, so
    // the next store does not find the old values again.
    store->clearAllData();
  }
  EXPECT_EQ(plistutilDictionary(path()), ns::Dictionary{});
}

TEST_F(PersistentDictionaryTest, AFailedWriteKeepsTheValuesForTheNextOne) {
  ns::Clock::useVirtual(ns::Date(1000));
  auto store = open();
  // A directory where the file goes: the atomic write cannot replace it.
  ASSERT_TRUE(ns::FileManager::defaultManager().createDirectory(path(), true));
  store->setObject(ns::Value("one"), "a");
  // Makes the delayed write due while the directory is in the way. It fails and logs 43000, but
  // "a" must stay in the store's memory.
  ns::Clock::advance(1.0);
  ASSERT_TRUE(eventually([] { return logged(43000); }));

  ASSERT_TRUE(ns::FileManager::defaultManager().removeItem(path()));
  // The second change sets off another delayed write. That write carries the whole content, so "a"
  // from the failed one arrives together with "b".
  store->setObject(ns::Value("two"), "b");
  ns::Clock::advance(1.0);
  ASSERT_TRUE(eventually([&] { return exists(path()); }));
  EXPECT_EQ(plistutilDictionary(path()), (ns::Dictionary{{"a", "one"}, {"b", "two"}}));
}

// A store that cannot have a file is not made at all, so callers must be ready for a null result.
TEST_F(PersistentDictionaryTest, NoStoreWithoutANameOrADirectory) {
  EXPECT_FALSE(MSRPersistentDictionary::initWithFileName(""));
  // A plain file stands where the store's directory belongs, so the directory cannot be made.
  writeFile(device_.path("App/Library/Application Support/Zorori"), "in the way");
  EXPECT_FALSE(MSRPersistentDictionary::initWithFileName("config"));
  // Only the directory case is logged. The empty name above is refused without any code, or the
  // list would hold two.
  EXPECT_EQ(loggedCodes(), std::vector<long>{43004});
}

// Content that cannot be parsed counts as no content: the store opens, answers nothing for the
// key, and its next write replaces the bad file with a good one.
TEST_F(PersistentDictionaryTest, AnUnreadableFileStartsEmpty) {
  writeFile(path(), "not a property list");
  auto store = open();
  EXPECT_FALSE(store->objectForKey("a"));
  store->setObject(ns::Value("fresh"), "a");
  store.reset();
  EXPECT_EQ(plistutilDictionary(path()), (ns::Dictionary{{"a", "fresh"}}));
}

// Killed at a random round of its bursts, a writer leaves a file that a
// second reader takes whole: the values of one completed round.
TEST_F(PersistentDictionaryTest, AWriterKilledAmidBurstsLeavesAWholeFile) {
  std::mt19937 random(std::random_device{}());
  for (int kill = 0; kill < 5; ++kill) {
    SCOPED_TRACE(kill);
    // A name for each pass, so a file left by an earlier writer cannot pass for the work of this
    // one.
    const std::string name = "burst" + std::to_string(kill);
    ztcor_testing::ReportingChild writer({MSR_CONFIG_CHILD, "burst", device_.directory(), name});
    ASSERT_TRUE(writer.started());
    // Gives 1 to 20. A draw of 47, for example, leaves 7 after the division and so waits for 8
    // rounds.
    const int rounds = 1 + static_cast<int>(random() % 20);
    ASSERT_TRUE(writer.awaitReports(rounds));
    ASSERT_TRUE(writer.kill());

    auto file = plistutilDictionary(MSRApplicationSupportPlistPath(name));
    ASSERT_TRUE(file) << plistutil(MSRApplicationSupportPlistPath(name));
    ASSERT_EQ(file->keys(), (std::vector<std::string>{"a", "b", "c"}));
    // The three keys carry the number of the round that wrote them. A file mixed from two rounds
    // would show different numbers, such as 8 for "a" and 7 for "c".
    const int64_t round = file->find("a")->integerValue();
    // Not an equality, because the writer may finish further rounds between the last awaited
    // report and the kill: after waiting for 8, the file may well hold 9.
    EXPECT_GE(round, rounds) << "a completed round is kept";
    EXPECT_EQ(file->find("b")->integerValue(), round);
    EXPECT_EQ(file->find("c")->integerValue(), round);
  }
}

// ---- The defaults suite ------------------------------------------------------

class UserDefaultsStoreTest : public ConfigTest {
 protected:
  static std::string suiteFile(const std::string& suite) { return MSRPreferencesPlistPath(suite); }
  // Sets the face on the object itself, so the test does not depend on what the Info.plist of the
  // installed bundle says.
  static std::unique_ptr<MSRUserDefaults> withFace(const std::string& suite, bool preferences) {
    auto defaults = std::make_unique<MSRUserDefaults>(suite);
    defaults->setUseCFPreferencesLibrary(preferences);
    return defaults;
  }
};

// Only a false or zero number picks the user-defaults face. A missing setting keeps the
// preferences face, and so does the string "NO", which is not read as a boolean.
TEST_F(UserDefaultsStoreTest, TheInfoPlistChoosesTheFace) {
  struct Case {
    const char* what;
    std::optional<ns::Value> setting;
    bool preferences;
  } cases[] = {
      {"NO", ns::Value(false), false},
      {"0", ns::Value(0), false},
      {"absent", std::nullopt, true},
      {"the string NO", ns::Value("NO"), true},
      {"YES", ns::Value(true), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ns::Dictionary info{{"CFBundleIdentifier", "com.tavrix.Quillbox"}};
    if (c.setting) info.set("UseCFPreferencesLibrary", *c.setting);
    installMainBundle(info, "Case" + std::to_string(++n));
    // The choice is remembered once made. Without this call the answer for the first row would
    // hold for the rows after it.
    MSRUserDefaultsForgetPreferenceChoiceForTesting();
    ns::UserDefaults::withSuiteName("suite")->registerDefaults(ns::Dictionary{{"registered", "yes"}});

    MSRUserDefaults defaults("suite");
    EXPECT_EQ(defaults.useCFPreferencesLibrary(), c.preferences);
    EXPECT_EQ(MSRUserDefaults::userPreferenceEnabled(), c.preferences);
    // Only the user-defaults object answers registered defaults.
    EXPECT_EQ(defaults.stringForKey("registered"), c.preferences ? std::nullopt : std::optional<std::string>("yes"));
    // Either face writes the suite's own file at once.
    defaults.setInteger(n, "written");
    // The number differs in each pass, so a file left over from the row before does not satisfy
    // the check.
    EXPECT_EQ(ns::readDictionaryFile(suiteFile("suite"))->find("written")->integerValue(), n);
  }
}

// The top-level refusals work as in the property-list store, with codes of their own: 41002 for a
// write with an empty key, 41001 for a read, 41003 for a value. Nested values differ, as they
// raise an exception and are not turned away with a log line.
TEST_F(UserDefaultsStoreTest, RefusedKeysAndValuesChangeNothingInEitherFace) {
  for (bool preferences : {false, true}) {
    SCOPED_TRACE(preferences ? "preferences" : "user defaults");
    // Each face has its own suite, so the exact comparison of the file at the end sees only what
    // that face wrote.
    std::string suite = preferences ? "prefs" : "defaults";
    auto defaults = withFace(suite, preferences);
    defaults->setObject(ns::Value("kept"), "k");
    struct Case {
      const char* what;
      std::function<void()> call;
      long code;
    } cases[] = {
        {"empty key", [&] { defaults->setObject(ns::Value("x"), ""); }, 41002},
        {"empty key read", [&] { EXPECT_FALSE(defaults->objectForKey("")); }, 41001},
        {"null", [&] { defaults->setObject(ns::Value(), "k"); }, 41003},
        {"NUL character", [&] { defaults->setObject(kNulString, "k"); }, 41003},
        {"far date", [&] { defaults->setObject(kFarDate, "k"); }, 41003},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      clearLog();
      c.call();
      EXPECT_EQ(loggedCodes(), std::vector<long>{c.code});
      EXPECT_EQ(defaults->stringForKey("k"), "kept");
    }
    // What lies inside is the platform's to refuse, as on the device.
    for (const auto& unwritable : kNestedUnwritables) {
      // This leaves the null inside a dictionary as the row that must throw. The far date is
      // refused at the top level above, yet is held when it lies in a list.
      if (unwritable.binaryListsHoldIt) continue;
      SCOPED_TRACE(unwritable.what);
      EXPECT_THROW(defaults->setObject(unwritable.value, "k"), ns::Exception);
      EXPECT_EQ(defaults->stringForKey("k"), "kept");
    }
    defaults->setObject(ns::Value(ns::Array{1, 2}), "later");
    // Compares the whole file, so a refused value stored under some other key would show as well.
    EXPECT_EQ(ns::readDictionaryFile(suiteFile(suite)), (ns::Dictionary{{"k", "kept"}, {"later", ns::Array{1, 2}}}));
  }
}

// Readers do not convert between text and numbers: "12" reads as 0 through integerForKey, where
// the platform's own user defaults would give 12. A missing number also reads as 0, so callers
// cannot tell the two apart by that reader.
TEST_F(UserDefaultsStoreTest, TypedReadersAnswerOnlyTheirKind) {
  MSRUserDefaults defaults("suite");
  defaults.setObject(ns::Value("12"), "text");
  defaults.setDouble(2.5, "real");
  defaults.setBool(true, "flag");
  EXPECT_EQ(defaults.integerForKey("text"), 0);
  EXPECT_FALSE(defaults.boolForKey("text"));
  EXPECT_EQ(defaults.stringForKey("text"), "12");
  // Numbers do convert among themselves, and the fraction is cut off: 2.5 becomes 2.
  EXPECT_EQ(defaults.integerForKey("real"), 2);
  EXPECT_EQ(defaults.doubleForKey("real"), 2.5);
  EXPECT_FALSE(defaults.stringForKey("real"));
  EXPECT_TRUE(defaults.boolForKey("flag"));
  EXPECT_FALSE(defaults.arrayForKey("flag"));
  EXPECT_EQ(defaults.doubleForKey("missing"), 0.0);
}

// Fills three domains side by side and clears them one at a time, checking after each step that
// the others kept their values.
TEST_F(UserDefaultsStoreTest, ClearAllDataEmptiesOnlyItsOwnDomainInEitherFace) {
  for (bool preferences : {false, true}) {
    SCOPED_TRACE(preferences ? "preferences" : "user defaults");
    auto suite = withFace("suite", preferences);
    auto other = withFace("other", preferences);
    auto own = withFace("", preferences);
    suite->setObject(ns::Value(1), "a");
    suite->setObject(ns::Value(2), "b");
    other->setObject(ns::Value(3), "c");
    own->setObject(ns::Value(4), "d");

    suite->clearAllData();
    EXPECT_FALSE(suite->objectForKey("a"));
    EXPECT_FALSE(suite->objectForKey("b"));
    // An absent file and an empty dictionary both count as cleared, hence value_or.
    EXPECT_EQ(ns::readDictionaryFile(suiteFile("suite")).value_or(ns::Dictionary{}), ns::Dictionary{});
    EXPECT_EQ(other->integerForKey("c"), 3);
    EXPECT_EQ(own->integerForKey("d"), 4);

    own->clearAllData();
    EXPECT_FALSE(own->objectForKey("d"));
    EXPECT_FALSE(ns::UserDefaults::standardUserDefaults()->objectForKey("d"));
    EXPECT_EQ(other->integerForKey("c"), 3);
    // The next pass uses the same suite names with the other face, so this value must not be left
    // behind for it.
    other->clearAllData();
  }
}

TEST_F(UserDefaultsStoreTest, SynchronizeExcludesTheSuiteFileFromBackupOnce) {
  MSRUserDefaults defaults("suite");
  defaults.setObject(ns::Value("v"), "k");
  // The file is there before synchronize is called, so the missing mark checked next is that of a
  // real file.
  ASSERT_TRUE(exists(suiteFile("suite")));
  EXPECT_FALSE(ns::FileManager::defaultManager().isExcludedFromBackup(suiteFile("suite")));
  EXPECT_FALSE(defaults.isPreferenceFileExcluded());
  defaults.synchronize();
  EXPECT_TRUE(ns::FileManager::defaultManager().isExcludedFromBackup(suiteFile("suite")));
  EXPECT_TRUE(defaults.isPreferenceFileExcluded());
  // This object was not synchronized in this test and still answers true.
  EXPECT_TRUE(MSRUserDefaults::standardUserDefaults()->isPreferenceFileExcluded());
  EXPECT_TRUE(loggedCodes().empty());
}

// The mark stays on the file through later writes: those of the launch
// that set it, and those of the next launch before it synchronizes.
TEST_F(UserDefaultsStoreTest, TheSuiteFileStaysExcludedFromBackupThroughLaterWrites) {
  for (const char* face : {"preferences", "user-defaults"}) {
    SCOPED_TRACE(face);
    // Gives "preferences.suite" and "user-defaults.suite", so the mark set for one face cannot be
    // found on the file of the other.
    const std::string suite = std::string(face) + ".suite";
    // Builds the arguments of one launch. For the user-defaults face, {"k=3"} becomes defaults,
    // user-defaults.suite, user-defaults, k=3. For the other face the third word is left out.
    auto steps = [&](std::vector<std::string> more) {
      std::vector<std::string> arguments{"defaults", suite};
      if (std::string(face) == "user-defaults") arguments.push_back(face);
      arguments.insert(arguments.end(), more.begin(), more.end());
      return arguments;
    };
    // Rewritten before any synchronisation, it has no mark to keep.
    EXPECT_TRUE(child(steps({"k=0", "k=1"})).empty());
    EXPECT_FALSE(ns::FileManager::defaultManager().isExcludedFromBackup(suiteFile(suite)));
    // The two writes follow the sync within one launch, and each may replace the file, so the mark
    // has to be carried over to the new one.
    EXPECT_TRUE(child(steps({"sync", "k=2", "other=x"})).empty());
    EXPECT_TRUE(ns::FileManager::defaultManager().isExcludedFromBackup(suiteFile(suite)));
    EXPECT_EQ(ns::readDictionaryFile(suiteFile(suite)), (ns::Dictionary{{"k", "2"}, {"other", "x"}}));
    // A new launch that writes without synchronizing. The mark must survive although nothing in
    // this launch has set it.
    EXPECT_TRUE(child(steps({"k=3"})).empty());
    EXPECT_TRUE(ns::FileManager::defaultManager().isExcludedFromBackup(suiteFile(suite)));
    EXPECT_EQ(ns::readDictionaryFile(suiteFile(suite)), (ns::Dictionary{{"k", "3"}, {"other", "x"}}));
  }
}

TEST_F(UserDefaultsStoreTest, PreferencesThatCannotBeWrittenLog41004) {
  // A directory where the suite's file goes: no write can replace it.
  ASSERT_TRUE(ns::FileManager::defaultManager().createDirectory(suiteFile("stuck"), true));
  auto preferences = withFace("stuck", true);
  preferences->setObject(ns::Value("v"), "k");
  preferences->synchronize();
  // The list is exact: setting the value and synchronizing log the failure once between them, not
  // once each.
  EXPECT_EQ(loggedCodes(), std::vector<long>{41004});
  EXPECT_NE(loggerLines().front()["Level"], "4") << "an error, not a warning";

  clearLog();
  withFace("stuck", false)->synchronize();
  EXPECT_TRUE(loggedCodes().empty()) << "the user-defaults face does not report";

  // Once the way is clear the waiting write lands.
  ASSERT_TRUE(ns::FileManager::defaultManager().removeItem(suiteFile("stuck")));
  // No value is set again here. The one from before the failure was kept and is written by this
  // call alone.
  preferences->synchronize();
  EXPECT_EQ(ns::readDictionaryFile(suiteFile("stuck")), (ns::Dictionary{{"k", "v"}}));
}

// ---- The keychain value --------------------------------------------------------

class KeychainWrapperTest : public ConfigTest {
 protected:
  // Passed to the wrapper as the app and used in the direct queries as the service attribute, so
  // both must name the same item.
  static constexpr const char* kApp = "com.tavrix.Quillbox";
  // The item's attributes and data as the keychain holds them.
  static ns::Dictionary item(const std::string& account) {
    // Asks the keychain directly and not through the wrapper, to see how the item is stored. With
    // nothing found the expectation fails and the caller gets an empty dictionary.
    ns::Value result;
    EXPECT_EQ(sec::copyMatching({{sec::kClass, sec::kClassGenericPassword},
                                 {sec::kAttrService, kApp},
                                 {sec::kAttrAccount, account},
                                 {sec::kReturnAttributes, true},
                                 {sec::kReturnData, true}},
                                &result),
              sec::kSuccess);
    return result.isDictionary() ? *result.asDictionary() : ns::Dictionary{};
  }
  static ns::Data bytes(const std::string& text) { return ns::Data(text.begin(), text.end()); }
};

TEST_F(KeychainWrapperTest, AValueIsAddedUpdatedAndDeleted) {
  EXPECT_FALSE(MSRKeychainWrapper::keychainValueWithIdentifier("_pfo", kApp));
  // The same call serves for both cases: here no item exists and it is added, on the next line the
  // existing one is updated to "13".
  EXPECT_TRUE(MSRKeychainWrapper::upsertKeychainValue("12", "_pfo", kApp));
  EXPECT_TRUE(MSRKeychainWrapper::upsertKeychainValue("13", "_pfo", kApp));
  EXPECT_EQ(MSRKeychainWrapper::keychainValueWithIdentifier("_pfo", kApp), "13");

  ns::Dictionary stored = item("_pfo");
  // The identifier is stored as a string. The test further down depends on this to tell a current
  // item from an older one, which has it as data.
  EXPECT_EQ(*stored.find(sec::kAttrGeneric), ns::Value("_pfo"));
  EXPECT_EQ(*stored.find(sec::kAttrAccessible), ns::Value(sec::kAccessibleAlwaysThisDeviceOnly));
  EXPECT_EQ(*stored.find(sec::kValueData), ns::Value(bytes("13")));

  struct Case {
    const char* what;
    std::string value, identifier, app;
  } refused[] = {
      {"empty value", "", "_pfo", kApp},
      {"empty identifier", "1", "", kApp},
      {"empty app", "1", "_pfo", ""},
  };
  // Each row leaves out one of the three arguments. The stored "13" is read after every refusal,
  // to show that it was neither replaced nor removed.
  for (const auto& c : refused) {
    EXPECT_FALSE(MSRKeychainWrapper::upsertKeychainValue(c.value, c.identifier, c.app)) << c.what;
    EXPECT_EQ(MSRKeychainWrapper::keychainValueWithIdentifier("_pfo", kApp), "13") << c.what;
  }
  EXPECT_FALSE(MSRKeychainWrapper::keychainValueWithIdentifier("", kApp));

  MSRKeychainWrapper::deleteKeychainValueWithIdentifier("_pfo", kApp);
  EXPECT_FALSE(MSRKeychainWrapper::keychainValueWithIdentifier("_pfo", kApp));
  // Deleting what is already gone must pass quietly. The call gives no result to check here.
  MSRKeychainWrapper::deleteKeychainValueWithIdentifier("_pfo", kApp);
}

// Older releases kept the identifier in the generic attribute as data. The
// first read of a launch rewrites the item it reads, and only that one.
TEST_F(KeychainWrapperTest, TheFirstReadOfALaunchRewritesAnOlderItem) {
  // The items are put in past the wrapper, which would write the identifier as a string and leave
  // nothing to rewrite.
  for (const std::string account : {"_pfo", "_other"}) {
    ASSERT_EQ(sec::addItem({{sec::kClass, sec::kClassGenericPassword},
                            {sec::kAttrService, kApp},
                            {sec::kAttrAccount, account},
                            {sec::kAttrGeneric, bytes(account)},
                            {sec::kAttrAccessible, sec::kAccessibleAlwaysThisDeviceOnly},
                            {sec::kValueData, bytes(account == "_pfo" ? "7" : "8")}}),
              sec::kSuccess);
  }
  // A child process gives a real first read, whatever was read in this one before. It reads "_pfo"
  // first, so that item is rewritten, while "_other" is merely read.
  EXPECT_EQ(child({"keychain", kApp, "_pfo", "_other"}), (std::vector<std::string>{"7", "8"}));
  EXPECT_EQ(*item("_pfo").find(sec::kAttrGeneric), ns::Value("_pfo"));
  EXPECT_EQ(*item("_other").find(sec::kAttrGeneric), ns::Value(bytes("_other")));

  // In this second launch "_other" is the first read and gets its turn. Its value must come
  // through the rewrite unchanged.
  EXPECT_EQ(child({"keychain", kApp, "_other"}), (std::vector<std::string>{"8"}));
  EXPECT_EQ(*item("_other").find(sec::kAttrGeneric), ns::Value("_other"));
  EXPECT_EQ(*item("_other").find(sec::kValueData), ns::Value(bytes("8")));
}

// ---- Helpers -------------------------------------------------------------------

TEST_F(ConfigTest, TheOptionsFileIsFoundInTheMainBundle) {
  struct Case {
    const char* what;
    std::optional<ns::Value> file;
    // Kept apart from the dictionary because a file may be found and still be of no use: an array
    // has a path but gives no dictionary.
    bool found;
    std::optional<ns::Dictionary> dictionary;
  } cases[] = {
      {"no file", std::nullopt, false, std::nullopt},
      {"a dictionary", ns::Value(ns::Dictionary{{"ZORORI_APP_ID", "1:2:ios:3"}}), true,
       ns::Dictionary{{"ZORORI_APP_ID", "1:2:ios:3"}}},
      {"an array", ns::Value(ns::Array{"x"}), true, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row gets a bundle of its own name, and the path check relies on it: the second row
    // expects its file in Options2.app.
    installMainBundle({}, "Options" + std::to_string(++n), c.file);
    auto path = MSRInfoPlistFileUtil::zororiServiceInfoPlistPath();
    EXPECT_EQ(path.has_value(), c.found);
    if (path) {
      EXPECT_EQ(*path, device_.path("Options" + std::to_string(n) + ".app/ZororiService-Info.plist"));
    }
    EXPECT_EQ(MSRInfoPlistFileUtil::dictionaryFromZororiServiceInfoPlist(), c.dictionary);
  }
}

// The map leads from the public name to the reserved one and not back, so "_id" is no key in it.
TEST(ConfigHelpers, ReservedUserPropertyNamesAndTheEmptyStaticConfiguration) {
  const auto& names = MSRUserPropertyNameMap();
  EXPECT_EQ(names.at("user_id"), "_id");
  EXPECT_EQ(names.at("first_open_time"), "_fot");
  EXPECT_EQ(names.at("dozaveve_last_notification"), "_ln");
  EXPECT_FALSE(names.contains("_id"));
  // Compares addresses: the map is one lasting object, not built anew for each call, so references
  // to it may be kept.
  EXPECT_EQ(&names, &MSRUserPropertyNameMap());

  auto config = MSRAppStaticConfig::sharedInstance();
  EXPECT_EQ(config, MSRAppStaticConfig::sharedInstance());
  EXPECT_FALSE(config->screenReportingEnabled()) << "it says nothing";
}

}  // namespace
}  // namespace msr_testing
