/*
 * Checks user defaults on a simulated device from several sides: what the same process reads back,
 * what lies in the preference files, what is logged on a refusal and when the delayed synchronise
 * runs. The fixture swaps in a virtual clock and drains the main run loop by hand, so delayed work
 * runs only when a test moves time. Several tests boot the device again from the same directory to
 * read as the next launch would, and some let Python read the files. The log serves as evidence
 * throughout, so most accepted writes are followed by a check that it is empty.
 */
#include "Libraries/TelemetryFoundation/ZULUserDefaults.h"

#include <gtest/gtest.h>

#include "Libraries/TelemetryFoundation/tests/ZULTestEnvironment.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/tests/PropertyListTestSupport.h"

namespace zul_testing {
namespace {

constexpr const char* kSuite = "com.dozaveve.ZEVUdederozedaru";

// Holds the clock and the main run loop still between steps. Both are shared by the process, so
// SetUp and TearDown must leave nothing pending for the next test.
class UserDefaultsTest : public ZULEnvironmentTest {
 protected:
  void SetUp() override {
    ns::Clock::useVirtual(ns::Date(1000));
    // Runs what earlier code left on the main run loop before the new device exists, so it cannot
    // touch this test's files or log.
    dispatch::RunLoop::main().drain();
    useDevice({});
  }
  void TearDown() override {
    // Drained while the clock is still virtual, so leftover work does not meet the jump back to
    // real time.
    dispatch::RunLoop::main().drain();
    ns::Clock::useReal();
    ZULEnvironmentTest::TearDown();
  }
  // Moving the clock does not run anything by itself; the drain then runs the main run loop's work
  // that has come due.
  void advance(double seconds) {
    ns::Clock::advance(seconds);
    dispatch::RunLoop::main().drain();
  }
  std::string suitePath() const { return device_->path(std::string("App/Library/Preferences/") + kSuite + ".plist"); }
};

TEST_F(UserDefaultsTest, ValuesRoundTripAndNothingRemoves) {
  ZULUserDefaults defaults(kSuite);
  const ns::Dictionary values{{"string", "abc"},
                              {"integer", 42},
                              {"bool", true},
                              {"double", 2.5},
                              {"date", ns::Date(700000000)},
                              {"data", ns::Data{1, 2, 3}},
                              {"array", ns::Array{"a", 1}},
                              {"dictionary", ns::Dictionary{{"k", "v"}}}};
  for (const auto& [key, value] : values) defaults.setObject(value, key);
  for (const auto& [key, value] : values) EXPECT_EQ(defaults.objectForKey(key), value) << key;
  EXPECT_EQ(defaults.integerForKey("integer"), 42);
  EXPECT_EQ(defaults.doubleForKey("double"), 2.5);
  // 2.5 has an exact binary form in both float and double, so plain equality holds after the
  // narrowing.
  EXPECT_EQ(defaults.floatForKey("double"), 2.5f);
  EXPECT_TRUE(defaults.boolForKey("bool"));
  EXPECT_EQ(defaults.stringForKey("integer"), ns::Value(42)) << "no type test";
  EXPECT_EQ(defaults.integerForKey("missing"), 0);
  EXPECT_EQ(defaults.doubleForKey("missing"), 0.0);
  EXPECT_FALSE(defaults.boolForKey("missing"));

  // Setting no value is a removal, just like the explicit call after it. Both keys must vanish
  // from memory and from the file.
  defaults.setObject(std::nullopt, "string");
  defaults.removeObjectForKey("integer");
  EXPECT_EQ(defaults.objectForKey("string"), std::nullopt);
  // The clock has not moved since the writes, so the file already shows them before the delayed
  // synchronise could have run.
  auto onDisk = ns::readDictionaryFile(suitePath());
  ASSERT_TRUE(onDisk);
  EXPECT_FALSE(onDisk->contains("string"));
  EXPECT_FALSE(onDisk->contains("integer"));
  EXPECT_EQ(*onDisk->find("double"), ns::Value(2.5));
  EXPECT_TRUE(loggerLines().empty());

  // Without a suite name the object works on the app's own domain. The same key must then be
  // visible through the standard defaults but not in the suite.
  ZULUserDefaults app;
  app.setBool(true, "flag");
  EXPECT_TRUE(ZULUserDefaults::standardUserDefaults().boolForKey("flag")) << "the app's own domain";
  EXPECT_FALSE(defaults.boolForKey("flag"));
}

TEST_F(UserDefaultsTest, RefusedKeysAndValues) {
  ZULUserDefaults defaults(kSuite);
  // A value under "key" that each refused call must leave as it was, including those that try to
  // overwrite that very key.
  defaults.setObject(ns::Value("kept"), "key");
  // One refused call with the single log line it must cause. Strings holding NUL are built with an
  // explicit length, because a plain literal would end at the first NUL and the case would test an
  // ordinary key instead.
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string line;
  } cases[] = {
      {"read with an empty key", [&] { EXPECT_EQ(defaults.objectForKey(""), std::nullopt); },
       " - <ZororiUtilities>[I-ZUL000001] Cannot get object for invalid user default key."},
      {"write with an empty key", [&] { defaults.setObject(ns::Value("x"), ""); },
       " - [ZororiUtilities/UserDefaults][I-ZUL000002] Cannot set object for invalid user default key."},
      {"a null value", [&] { defaults.setObject(ns::Value(nullptr), "key"); },
       " - [ZororiUtilities/UserDefaults][I-ZUL000003] Cannot set invalid object to user defaults. Must be a "
       "string, number, array, dictionary, date, or data. Value: <null>"},
      {"a null inside an array", [&] { defaults.setObject(ns::Value(ns::Array{"a", nullptr}), "key"); },
       " - [ZororiUtilities/UserDefaults][I-ZUL000003] Cannot set invalid object to user defaults. Must be a "
       "string, number, array, dictionary, date, or data. Value: (a, <null>)"},
      {"a NUL inside a dictionary's key",
       [&] { defaults.setObject(ns::Value(ns::Dictionary{{std::string("k\0", 2), 1}}), "key"); },
       " - [ZororiUtilities/UserDefaults][I-ZUL000003] Cannot set invalid object to user defaults. Must be a "
       "string, number, array, dictionary, date, or data. Value: " +
           ns::Value(ns::Dictionary{{std::string("k\0", 2), 1}}).description()},
      {"a NUL inside the key", [&] { defaults.setObject(ns::Value("x"), std::string_view("k\0y", 3)); },
       " - [ZororiUtilities/UserDefaults][I-ZUL000002] Cannot set object for invalid user default key."},
  };
  for (const auto& c : cases) {
    // The log is emptied for each case, so exactly one line means one from this call.
    systemlog::LegacyLogStore::shared().clear();
    c.call();
    auto lines = loggerLines();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0]["Message"], c.line) << c.what;
    EXPECT_EQ(lines[0]["Level"], "4") << c.what;
    EXPECT_EQ(defaults.objectForKey("key"), ns::Value("kept")) << c.what;
  }
  EXPECT_FALSE(ns::readDictionaryFile(suitePath())->contains(""));
  // Nothing refused is left waiting to fail the writes that follow.
  defaults.setObject(ns::Value("later"), "other");
  // Read from the file at once, so a refused value still waiting in memory would show here by
  // blocking this write.
  EXPECT_EQ(*ns::readDictionaryFile(suitePath())->find("other"), ns::Value("later"));
}

// Dates of any year are kept, at any depth, in a suite and in the app's own
// domain; another process (Python's plistlib) reads them from the files.
TEST_F(UserDefaultsTest, DatesOfAnyYearAreStoredForAnotherProcess) {
  // Dates count seconds from the start of 2001. 2000 Gregorian years are 730485 days, or
  // 63113904000 seconds, so the two outer values fall on the first day of years 1 and 4001. The
  // quarter second in the last value checks that fractions survive.
  const ns::Date yearOne(-63113904000.0), year1905(-3.0e9), year4001(63113904000.0), now(700000000.25);
  ZULUserDefaults suite(kSuite);
  ZULUserDefaults app;
  // The same three values go to both domains, so the script's output must be the same line twice.
  for (ZULUserDefaults* defaults : {&suite, &app}) {
    defaults->setObject(ns::Value(yearOne), "first");
    defaults->setObject(ns::Value(ns::Array{year1905, ns::Dictionary{{"far", year4001}}}), "nested");
    defaults->setObject(ns::Value(now), "now");
  }
  EXPECT_TRUE(loggerLines().empty());

  ns::testing::TempDir dir;
  std::string script = dir.file("dates.py");
  ns::testing::writeText(script,
                         "import plistlib, sys\n"
                         "for path in sys.argv[1:]:\n"
                         "    d = plistlib.load(open(path, 'rb'))\n"
                         "    print(d['first'].isoformat(), d['nested'][0].isoformat(),\n"
                         "          d['nested'][1]['far'].isoformat(), d['now'].isoformat())\n");
  const std::string appPath =
      device_->path("App/Library/Preferences/" + ns::UserDefaults::applicationDomainName() + ".plist");
  // Starts at a failing value, so the check for 0 passes only if the command reported success. Its
  // error output is merged into the text shown on failure.
  int status = -1;
  std::string out =
      ns::testing::runCommand("python3 '" + script + "' '" + suitePath() + "' '" + appPath + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string line = "0001-01-01T00:00:00 1905-12-08T18:40:00 4001-01-01T00:00:00 2023-03-08T20:26:40.250000\n";
  EXPECT_EQ(out, line + line);

  ns::Device::boot(device_->directory());  // as the next launch
  for (const char* name : {kSuite, ""}) {
    ZULUserDefaults defaults{std::optional<std::string>(name)};
    EXPECT_EQ(defaults.objectForKey("first"), ns::Value(yearOne)) << name;
    EXPECT_EQ(defaults.objectForKey("nested"), ns::Value(ns::Array{year1905, ns::Dictionary{{"far", year4001}}}))
        << name;
    EXPECT_EQ(defaults.objectForKey("now"), ns::Value(now)) << name;
  }
}

// A string holding NUL characters, alone or inside an array or a
// dictionary, is stored as it is: another process (Python's plistlib)
// reads it from the file, and so does the next launch.
TEST_F(UserDefaultsTest, StringsHoldingNulAreStoredForAnotherProcess) {
  // The lengths are given because the literals hold NUL bytes. The last is a two-byte character, a
  // NUL and a three-byte character, 6 bytes in all, so NUL is also tried between non-ASCII
  // characters.
  const std::string alone("\0", 1), inside("a\0b\0", 4), wide("\xC3\xA9\0\xE2\x82\xAC", 6);
  const ns::Value nested(ns::Array{inside, ns::Dictionary{{"k", wide}}});
  ZULUserDefaults defaults(kSuite);
  defaults.setObject(ns::Value(alone), "alone");
  defaults.setObject(nested, "nested");
  EXPECT_TRUE(loggerLines().empty());
  EXPECT_EQ(defaults.objectForKey("alone"), ns::Value(alone));

  ns::testing::TempDir dir;
  std::string script = dir.file("nul.py");
  ns::testing::writeText(script,
                         "import plistlib, sys\n"
                         "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                         "print(ascii([d['alone'], d['nested'][0], d['nested'][1]['k']]))\n");
  int status = -1;
  std::string out = ns::testing::runCommand("python3 '" + script + "' '" + suitePath() + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  // Python's ascii() escapes each NUL and non-ASCII character, so the comparison does not depend
  // on the terminal's encoding.
  EXPECT_EQ(out, "['\\x00', 'a\\x00b\\x00', '\\xe9\\x00\\u20ac']\n");

  ns::Device::boot(device_->directory());  // as the next launch
  ZULUserDefaults next(kSuite);
  EXPECT_EQ(next.objectForKey("alone"), ns::Value(alone));
  EXPECT_EQ(next.objectForKey("nested"), nested);
}

// A suite whose name the preference functions refuse fails every
// synchronise with "I-ZUL000004", which shows when one ran.
TEST_F(UserDefaultsTest, ABurstOfWritesSynchronisesOnceASecondAfterTheLast) {
  // Counts exact matches of the failure line, so other messages do not disturb the count. Each
  // synchronise that runs adds one.
  auto synchronised = [] {
    size_t n = 0;
    for (const auto& line : loggerMessages())
      if (line == " - [ZororiUtilities/UserDefaults][I-ZUL000004] Cannot synchronize user defaults to disk") ++n;
    return n;
  };
  ZULUserDefaults defaults("not/a/suite");
  auto queue = dispatch::Queue::serial("writer");
  for (int i = 0; i < 10; ++i) {
    queue->async([&defaults, i] { defaults.setInteger(i, "count"); });  // a thread with no run loop
    // The queue is serial, so this empty block returns only after the write before it is done. The
    // clock therefore never moves during a write.
    queue->sync([] {});
    advance(0.1);
  }
  // The writes fall at 0.0, 0.1 and so on up to 0.9 s, and the clock now stands at 1.0 s. A delay
  // counted from the first write would be due already; none has run, so later writes push it back.
  EXPECT_EQ(synchronised(), 0u);
  advance(0.89);  // 0.99 s after the tenth write
  EXPECT_EQ(synchronised(), 0u);
  // Now 1.01 s after the last write, past the one-second delay, and the ten writes have caused a
  // single synchronise.
  advance(0.02);
  EXPECT_EQ(synchronised(), 1u);
  advance(10);
  EXPECT_EQ(synchronised(), 1u);

  {
    // The object ends with this block, before its second has passed, so its pending synchronise
    // must not fire when the clock moves on.
    ZULUserDefaults released("not/a/suite");
    released.setInteger(1, "count");
  }
  advance(2);
  EXPECT_EQ(synchronised(), 1u) << "a released object's synchronise is cancelled";
}

TEST_F(UserDefaultsTest, AWriteFromAQueueIsOnDiskForTheNextLaunch) {
  auto queue = dispatch::Queue::serial("com.dozaveve.ZEVUdederozedaruStore");
  // The defaults object is a temporary destroyed at the end of the statement. Its delayed
  // synchronise goes with it, so the write itself has to put the value on disk.
  queue->async([] { ZULUserDefaults(kSuite).setObject(ns::Value("iid-1"), "installation"); });
  queue->sync([] {});
  // No run loop has run: the value is there without the synchronise.
  ns::Device::boot(device_->directory());
  EXPECT_EQ(ZULUserDefaults(kSuite).objectForKey("installation"), ns::Value("iid-1"));
  auto onDisk = ns::readDictionaryFile(suitePath());
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(*onDisk->find("installation"), ns::Value("iid-1"));
}

}  // namespace
}  // namespace zul_testing
