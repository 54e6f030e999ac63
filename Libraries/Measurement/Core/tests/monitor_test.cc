// The measurement monitor: its level table, the lines it prints through the
// utilities logger, the encoded contexts, the health sample kept in its
// suite (read back with plistutil), the migration of an older sample, and
// the debug and verbose switches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <thread>

#include "Libraries/Measurement/Core/MSRASLLogger.h"
#include "Libraries/Measurement/Core/MSRError.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRMonitor.h"
#include "Libraries/Measurement/Core/MSRMonitoringSampledData.h"
#include "Libraries/Measurement/Core/MSRNumericUtil.h"
#include "Libraries/Measurement/Storage/MSRUserDefaults.h"
#include "Libraries/Measurement/Storage/tests/ConfigTestSupport.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Runtime/Runtime.h"

// Exported (the test program exports its symbols), so that an exception's
// stack names it.
__attribute__((noinline)) void MSRMonitorTestThrowingFunction(const char* reason) {
  // The function is kept out of line so that it has a stack frame of its own; inlined, its name
  // would vanish from the symbols the exception test looks up.
  throw ns::Exception(ns::kInternalInconsistencyException, reason);
}

// Its name carries no MSR prefix, so a stack through it exercises the fallback to the exception's
// own name.
__attribute__((noinline)) void plainThrowingFunction() { throw ns::Exception("PlainException", "plain"); }

namespace {

using msr_testing::ConfigTest;
using msr_testing::loggerLines;

// The version reaches the sample's keys, as in "1E_101600:first", so texts expected below must
// change along with it.
constexpr int64_t kVersion = 101600;
constexpr const char* kSuite = "com.zorori.zmp.measurement.monitor";
// The same key is used in the monitor's suite and in the standard store, which is why the
// migration test can tell the two apart only by the store it asks.
constexpr const char* kHealthKey = "/zorori/measurement/health_monitor";

// Returns a copy of what the thrower threw. A thrower that returns normally yields the exception
// named "none", so the caller's comparison fails instead of the test ending early; anything but an
// ns::Exception passes through.
ns::Exception caught(void (*thrower)()) {
  try {
    thrower();
  } catch (const ns::Exception& e) {
    return e;
  }
  return ns::Exception("none", "none");
}

// Tests here change process-wide state, namely the arguments and the class registry, so the
// fixture puts both back around each test.
class MSRMonitorTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    savedArguments_ = ns::ProcessInfo::processInfo().arguments();
  }
  void TearDown() override {
    // Arguments set by one test would otherwise turn debug or verbose mode on for monitors created
    // in the next.
    ns::ProcessInfo::processInfo().setArguments(savedArguments_);
    // Only the switches test registers this class, but the removal runs after every test, so that
    // a failed assertion there cannot leave it behind.
    rt::unregisterClass("VEDEvevuduzazado");
    ConfigTest::TearDown();
  }
  // "<level><message>" of each line the utilities logger wrote so far.
  static std::vector<std::string> printed() {
    std::vector<std::string> out;
    for (auto& line : loggerLines()) out.push_back(line["Level"] + line["Message"]);
    return out;
  }
  // The sample as the suite's file holds it, read by plistutil.
  static std::optional<ns::Value> storedSample() {
    // An unreadable suite and a suite without the key both give nullopt, so a test expecting no
    // sample accepts either. Reading the file rather than the monitor's memory shows that the
    // sample was really written.
    auto suite = msr_testing::plistutilDictionary(MSRPreferencesPlistPath(kSuite));
    if (!suite) return std::nullopt;
    const ns::Value* sample = suite->find(kHealthKey);
    return sample ? std::optional<ns::Value>(*sample) : std::nullopt;
  }
  std::vector<std::string> savedArguments_;
};

TEST_F(MSRMonitorTest, TheLevelTable) {
  // Levels 0 to 5 form two groups of three, errors then warnings: the first of a group is plain,
  // the second monitored, the third monitored and silent. Level 5, for instance, is a silent
  // monitored warning. Levels 6 to 8 are neither, and 9 and -1 pin down what happens outside the
  // table, where no name exists and the logger level falls back to 4.
  struct Case {
    int64_t level;
    std::optional<std::string> name;
    long loggerLevel;
    bool silent, monitored;
  } cases[] = {
      {0, "ERROR", 3, false, false},   {1, "ERROR", 3, false, true},   {2, "ERROR", 3, true, true},
      {3, "WARNING", 4, false, false}, {4, "WARNING", 4, false, true}, {5, "WARNING", 4, true, true},
      {6, "NOTICE", 5, false, false},  {7, "DEBUG", 7, false, false},  {8, std::nullopt, 7, false, false},
      {9, std::nullopt, 4, true, true}, {-1, std::nullopt, 4, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(MSRMonitor::logLevelDescriptionFromLogLevel(c.level), c.name);
    EXPECT_EQ(MSRASLLogger::ZULLoggerLevelFromLogLevel(c.level), c.loggerLevel);
    EXPECT_EQ(MSRMonitor::isSilentLevel(c.level), c.silent);
    EXPECT_EQ(MSRMonitor::isMonitorableLevel(c.level), c.monitored);
  }
}

TEST_F(MSRMonitorTest, EncodedContextsKeepOnlyTheShapeOfAValue) {
  // Integers of up to two digits stay readable, while larger ones become the range of numbers with
  // as many digits: 150 has three and gives 100...999. A negative number mirrors the range with
  // its ends swapped, so -345 gives -999...-100. Doubles are cut toward zero first, 2.9 becoming
  // 2. Text shrinks to a dash, and an error to its domain, or to a dash when the domain is empty.
  struct Case {
    MSRLogContext context;
    std::string encoded;
  } cases[] = {
      {ns::Value(), ""},
      {"a person's name", "-"},
      {5, "5"},
      {-99, "-99"},
      {100, "100...999"},
      {150, "100...999"},
      {-345, "-999...-100"},
      {-2500, "-9999...-1000"},
      {true, "1"},
      {2.9, "2"},
      {-150.5, "-999...-100"},
      {999999999999999999LL, "100000000000000000...999999999999999999"},
      // The decades from 10^18 on end beyond 64 bits.
      {INT64_MAX, "1000000000000000000...9999999999999999999"},
      {INT64_MIN, "-9999999999999999999...-1000000000000000000"},
      {std::numeric_limits<uint64_t>::max(), "10000000000000000000...99999999999999999999"},
      // Doubles without an integer value: NaN is 0, the rest saturate.
      {std::nan(""), "0"},
      {std::numeric_limits<double>::infinity(), "1000000000000000000...9999999999999999999"},
      {-1e300, "-9999999999999999999...-1000000000000000000"},
      {ns::Error("NSCocoaErrorDomain", 4), "NSCocoaErrorDomain"},
      {ns::Error("", 4), "-"},
      {ns::Value(ns::Array{}), "?"},
      {ns::Value(ns::Date()), "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MSRMonitor::encodedStringWithContextObject(c.context), c.encoded) << c.context.text();
  }
  // The flag only adds a space after each comma. An empty context still takes its place, so both
  // results end in a separator.
  EXPECT_EQ(MSRMonitor::encodedStringWithContextArray({5, "x", ns::Value()}, true), "5, -, ");
  EXPECT_EQ(MSRMonitor::encodedStringWithContextArray({5, "x", ns::Value()}, false), "5,-,");
}

TEST_F(MSRMonitorTest, PrintedLinesPlainAndEncoded) {
  // Without this the logger would hold back the level 7 line that the expected list contains.
  ZULLoggerSetLevel(7);
  auto monitor = MSRMonitor::initWithLibraryVersion(kVersion);
  // Work the monitor started at creation must finish before the log is cleared, or its lines could
  // mix with those compared below.
  MSRMonitorWaitForTesting();
  clearLog();
  // The code is padded to six digits in the printed line, so 34018 appears as 034018.
  monitor->logWithLevel(1, 34018, "Failed to close database. Got error code", 5);
  // A percent sign comes out doubled, an empty context prints as (nil), and contexts follow the
  // message after a colon, separated by commas.
  monitor->logWithLevel(4, 1, "100% of", ns::Value(), "text", 2.5);
  // A message that is absent and one that is empty are reported with different texts, so both are
  // logged.
  monitor->logWithLevel(1, 2, std::nullopt);
  monitor->logWithLevel(1, 3, "");
  monitor->logWithLevel(7, 4, "Debug", ns::Error("Domain", 7));
  // The tag is read as a line is printed.
  MSRMonitorWaitForTesting();
  monitor->setLogTag("<Tag>");
  monitor->setEncodeContexts(true);
  // With encoding on, the same call shape prints ranges and dashes: 150 becomes 100...999 and the
  // text becomes a dash. The six-digit code needs no padding.
  monitor->logWithLevel(6, 123456, "Values", 150, -2500, "secret");
  monitor->logWithLevel(0, 5, "Failure", ns::Error("Domain", 7));
  EXPECT_EQ(printed(), (std::vector<std::string>{
                           "3 - <DudUziroruvoza>[I-ACS034018] Failed to close database. Got error code: 5",
                           "4 - <DudUziroruvoza>[I-ACS000001] 100%% of: (nil), text, 2.5",
                           "3 - <DudUziroruvoza>[I-ACS000002] (Message was nil)",
                           "3 - <DudUziroruvoza>[I-ACS000003] (Message was empty)",
                           "7 - <DudUziroruvoza>[I-ACS000004] Debug: Error Domain=Domain Code=7 \"The operation "
                           "couldn\u2019t be completed. (Domain error 7.)\"",
                           "5 - <Tag>[I-ACS123456] Values: 100...999, -9999...-1000, -",
                           "3 - <Tag>[I-ACS000005] Failure: Domain",
                       }));
}

TEST_F(MSRMonitorTest, ExceptionsAreNamedByTheirLastMeasurementFunction) {
  // The lambda captures nothing, so it converts to the plain function pointer that caught takes.
  ns::Exception thrown = caught([] { MSRMonitorTestThrowingFunction("broken"); });
  std::vector<std::string> frames = thrown.callStackSymbols();
  // This has to be an assertion that stops the test, because frames[2] is read further down.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].rfind("0   ", 0), 0u) << frames[0];
  EXPECT_NE(frames[2].find(" MSRMonitorTestThrowingFunction + "), std::string::npos) << frames[2];
  EXPECT_EQ(MSRMonitor::lastMSRSymbolFromException(thrown), "MSRMonitorTestThrowingFunction");
  EXPECT_EQ(MSRLogContext(thrown).text(), "MSRMonitorTestThrowingFunction: broken");
  // The encoded form keeps the function's name and drops the reason, which the plain text
  // includes.
  EXPECT_EQ(MSRLogContext(thrown).encoded(), "MSRMonitorTestThrowingFunction");
  // A stack with no measurement function gives the exception's name.
  ns::Exception plain = caught(plainThrowingFunction);
  EXPECT_EQ(MSRMonitor::lastMSRSymbolFromException(plain), "PlainException");
}

TEST_F(MSRMonitorTest, VerboseLinesPassOnlyWhileVerboseLoggingIsOn) {
  auto monitor = MSRMonitor::initWithLibraryVersion(kVersion);
  ZULLoggerSetLevel(7);
  MSRMonitorWaitForTesting();
  clearLog();
  // Level 8 maps to the logger's level 7, just as level 7 does, and the logger is open to that
  // level. The line can therefore be held back only by the monitor's own verbose switch.
  monitor->logWithLevel(8, 1, "dropped");
  monitor->logWithLevel(7, 2, "debug");
  EXPECT_EQ(printed(), std::vector<std::string>{"7 - <DudUziroruvoza>[I-ACS000002] debug"});
  monitor->setVerboseLoggingEnabled(true);
  // Clearing after the switch is turned on leaves the comparison with the one line logged next.
  clearLog();
  monitor->logWithLevel(8, 3, "verbose");
  EXPECT_EQ(printed(), std::vector<std::string>{"7 - <DudUziroruvoza>[I-ACS000003] verbose"});
}

TEST_F(MSRMonitorTest, TheSampleCountsMonitoredMessagesAndIsSentOncePerPeriod) {
  const ns::Date start = ns::Date::fromUnixTime(1.8e9);
  // The virtual clock stands still until advanced, so the stored date can be compared for equality
  // and the sample's age is known exactly.
  ns::Clock::useVirtual(start);
  auto monitor = MSRMonitor::initWithLibraryVersion(kVersion);
  // Levels 1, 2 and 5 are monitored and level 6 is not, so these four calls must give a count of
  // three.
  monitor->logWithLevel(1, 1, "first", "text");
  monitor->logWithLevel(6, 2, "not monitored");
  monitor->logWithLevel(2, 3, "second", 150, msr_errorWithCode(3, "Failed", "op,1"));
  monitor->logWithLevel(5, 4, "third");
  MSRMonitorWaitForTesting();
  // The suite's file, as another reader sees it.
  auto stored = storedSample();
  ASSERT_TRUE(stored && stored->isArray());
  const ns::Array& array = *stored->asArray();
  // The stored array holds, in order, the context text, the count, the message key and the date of
  // the sample.
  ASSERT_EQ(array.size(), 4u);
  EXPECT_EQ(array[1], ns::Value(3));
  EXPECT_EQ(array[3], ns::Value(start));
  const std::string key = *array[2].asString();
  const std::string context = *array[0].asString();
  // One of the three messages is kept at random, so any pair is accepted, but key and context must
  // belong to the same message. Error levels give an E in the key and warning levels a W. The
  // second context joins the range for 150 with the error's domain and its own context "op,1".
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"1E_101600:first", "-"}, {"1E_101600:second", "100...999,com.zorori.zmp.measurement.ErrorDomain,op,1"},
      {"1W_101600:third", ""}};
  EXPECT_NE(std::find(kept.begin(), kept.end(), std::make_pair(key, context)), kept.end()) << key << " " << context;

  const double period = 3600;
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(period, 0), std::nullopt) << "too young";
  ns::Clock::advance(period + 1);
  // The sent text is count, key and context separated by colons, with the last colon left out when
  // the context is empty, as it is for the third message.
  std::string expected = "3:" + key + (context.empty() ? "" : ":" + context);
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(period, 0), expected);
  EXPECT_FALSE(storedSample()) << "the sent sample is cleared in the suite";
  // Nothing sampled since: "0:" once a whole period passed since the last
  // sampling, nothing without one.
  const double now = ns::Date::now().timeIntervalSince1970();
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(period, 0), std::nullopt);
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(period, now - period / 2), std::nullopt);
  // The second argument is the time of the last sampling in seconds. An hour and a second ago
  // exceeds the period and gives "0:", while half an hour ago, or 0 for no sampling at all, gives
  // nothing.
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(period, now - period - 1), "0:");
}

TEST_F(MSRMonitorTest, TheSampleSurvivesARelaunchAndClearingForgetsIt) {
  auto first = MSRMonitor::initWithLibraryVersion(kVersion);
  first->logWithLevel(1, 1, "kept", "x");
  MSRMonitorWaitForTesting();
  // The first monitor is destroyed before the second is created, so the count can only carry over
  // through the suite.
  first.reset();
  auto second = MSRMonitor::initWithLibraryVersion(kVersion);
  second->logWithLevel(4, 2, "later");
  MSRMonitorWaitForTesting();
  ASSERT_TRUE(storedSample());
  EXPECT_EQ(storedSample()->asArray()->at(1), ns::Value(2)) << "the second launch counts on";
  // The flag is planted in the standard store to show that clearing reaches beyond the sample and
  // its suite.
  MSRUserDefaults::standardUserDefaults()->setObject(ns::Value(true), "/zorori/measurement/debug_mode");
  second->clearMonitoringData();
  EXPECT_FALSE(storedSample());
  EXPECT_FALSE(MSRUserDefaults::standardUserDefaults()->objectForKey("/zorori/measurement/debug_mode"));
  // The file was seen to be empty above; this asks the monitor itself, which must not hold on to a
  // copy in memory either.
  EXPECT_EQ(second->monitoringDataForDispatchWithSamplePeriod(1, 0), std::nullopt);
}

TEST_F(MSRMonitorTest, SwitchesAndTheSampleLastAcrossLaunches) {
  // The launches build on each other and their order matters. An argument's effect is stored, so
  // the third launch, with no arguments, still has both switches on from the second. The
  // population grows by one per launch, which shows that the same stored data is found each time.
  struct Launch {
    std::vector<std::string> arguments;
    std::string printed;
  } launches[] = {
      {{}, "debug=0 verbose=0 population=1"},
      {{"-VOZIzizuzoveDebugEnabled", "-MSRAnalyticsVerboseLoggingEnabled"}, "debug=1 verbose=1 population=2"},
      {{}, "debug=1 verbose=1 population=3"},
      {{"-noVOZIzizuzoveDebugEnabled"}, "debug=0 verbose=1 population=4"},
      {{"-VOZIzizuzoveVerboseLoggingDisabled"}, "debug=0 verbose=0 population=5"},
      {{}, "debug=0 verbose=0 population=6"},
  };
  for (const auto& launch : launches) {
    // Each launch is a separate process given the same device directory, so nothing but stored
    // data can pass from one to the next.
    std::string command = msr_testing::shellQuoted(MSR_MONITOR_CHILD) + " " +
                          msr_testing::shellQuoted(device_.directory());
    for (const auto& argument : launch.arguments) command += " " + msr_testing::shellQuoted(argument);
    std::string out;
    // A failed launch stops the test, since later expectations depend on what it should have
    // stored.
    ASSERT_EQ(msr_testing::run(command, &out), 0) << command;
    EXPECT_EQ(out, launch.printed + "\n") << command;
  }
}

// A process may end through exit() at any moment while its queues work:
// the monitor's queue, storing samples and drawing at random meanwhile,
// must find the settings and the random source whole while the exit
// handlers and static destructors run.
TEST_F(MSRMonitorTest, AnExitWhileTheQueueStoresSamplesEndsCleanly) {
  // How far the queue has got at exit differs from run to run, so several runs give the timing
  // more chances to go wrong.
  for (int launch = 0; launch < 5; ++launch) {
    SCOPED_TRACE(launch);
    // Standard error is folded into the output so that a crash's message shows up in the failure
    // text.
    std::string command = msr_testing::shellQuoted(MSR_MONITOR_CHILD) + " " +
                          msr_testing::shellQuoted(device_.directory()) + " --exit-while-logging 2>&1";
    std::string out;
    EXPECT_EQ(msr_testing::run(command, &out), 0) << out;
  }
}

TEST_F(MSRMonitorTest, AMalformedStoredSampleIsDropped) {
  // The samples are wrong in one way each: a missing date, a count stored as text, and a value
  // that is no array.
  const ns::Value malformed[] = {
      ns::Value(ns::Array{ns::Value("-"), ns::Value(4), ns::Value("key")}),
      ns::Value(ns::Array{ns::Value("-"), ns::Value("4"), ns::Value("key"), ns::Value(ns::Date())}),
      ns::Value("not an array"),
  };
  for (const auto& stored : malformed) {
    SCOPED_TRACE(stored.description());
    MSRUserDefaults suite(std::string{kSuite});
    suite.setObject(stored, kHealthKey);
    // State 2 marks the migration as done, so the monitor meets the malformed value itself and no
    // older sample takes its place.
    suite.setObject(ns::Value(2), "/zorori/measurement/monitor_migration_state");
    auto monitor = MSRMonitor::initWithLibraryVersion(kVersion);
    monitor->logWithLevel(1, 1, "one");
    MSRMonitorWaitForTesting();
    ASSERT_TRUE(storedSample());
    // The count starts afresh at 1. Had the first array's count of 4 been believed, it would be 5
    // here.
    EXPECT_EQ(storedSample()->asArray()->at(1), ns::Value(1));
  }
}

TEST_F(MSRMonitorTest, MigrationMovesTheOlderSampleIntoTheSuiteOnce) {
  const ns::Value old(ns::Array{ns::Value("-"), ns::Value(7), ns::Value("1E_101600:old"), ns::Value(ns::Date())});
  // With no state, or state 0, the older sample is moved and removed from the standard store; in
  // state 1 it is only removed, and in state 2 it is left alone. Each case ends in state 2, so a
  // later launch does nothing more.
  struct Case {
    std::optional<int64_t> state;  // none: never migrated
    bool moved;                    // the older sample reaches the suite
    bool removed;                  // and leaves the standard store
  } cases[] = {{std::nullopt, true, true}, {0, true, true}, {1, false, true}, {2, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.value_or(-1));
    auto standard = MSRUserDefaults::standardUserDefaults();
    MSRUserDefaults suite(std::string{kSuite});
    // The previous case left state 2 and perhaps a sample in the suite; the case without a state
    // needs both gone.
    suite.clearAllData();
    standard->setObject(old, kHealthKey);
    if (c.state) suite.setObject(ns::Value(*c.state), "/zorori/measurement/monitor_migration_state");
    auto monitor = MSRMonitor::initWithLibraryVersion(kVersion);
    MSRMonitorWaitForTesting();
    EXPECT_EQ(suite.objectForKey(kHealthKey).has_value(), c.moved);
    EXPECT_EQ(standard->objectForKey(kHealthKey).has_value(), !c.removed);
    EXPECT_EQ(suite.objectForKey("/zorori/measurement/monitor_migration_state"), ns::Value(2));
    if (c.moved) {
      // A negative period makes a sample of any age old enough to send. The text is the old count
      // 7, the old key and the old context, a dash.
      EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(-1, 0), "7:1E_101600:old:-");
    }
  }
}

TEST_F(MSRMonitorTest, ReservoirSamplingKeepsEachMessageEquallyOften) {
  // The fixed seed makes the draws, and so the verdict, the same on every run.
  std::mt19937_64 random(71);
  MSRRandomSetSourceForTesting([&](uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(random());
  });
  const int trials = 3000;
  std::map<std::string, int> kept;
  for (int i = 0; i < trials; ++i) {
    MSRMonitoringSampledData sample;
    for (const char* key : {"a", "b", "c"}) sample.insertOrUpdateSampledDataWithKey(key, "");
    // A period of 0 and a very late present time make each sample ready to send at once. A missing
    // answer is counted under the empty text, where it lowers the counts of the expected ones.
    ++kept[sample.monitoringDataForDispatchWithSamplePeriod(0, 0, 1e12).value_or("")];
  }
  double chiSquare = 0;
  for (const char* answer : {"3:a", "3:b", "3:c"}) {
    const double expected = trials / 3.0;
    // Each answer is expected 1000 times. Counts of 1050, 1000 and 950 would add 2.5, 0 and 2.5, a
    // sum of 5 that passes; an answer never given would add 1000 by itself.
    chiSquare += (kept[answer] - expected) * (kept[answer] - expected) / expected;
  }
  // Two degrees of freedom: 13.8 is the 0.1% bound.
  EXPECT_LT(chiSquare, 13.8) << kept["3:a"] << " " << kept["3:b"] << " " << kept["3:c"];
}

TEST_F(MSRMonitorTest, TheSwitchesFollowArgumentsStoredFlagsAndTheInstall) {
  // The level is 8 with verbose on, else 7 with debug on, else 6. A disabling argument beats both
  // an enabling one and a stored flag, and a store install ignores arguments and flags alike. The
  // last two rows differ only in whether the core's class is registered: debug mode is on in both,
  // but with the core present the logger is not raised to level 7.
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool debugStored = false, verboseStored = false, storeInstall = false, coreRegistered = false;
    bool debug, verbose;
    int64_t level;
    bool loggerAtDebug;  // the utilities logger prints level 7
  } cases[] = {
      {"nothing", {}, false, false, false, false, false, false, 6, false},
      {"debug argument", {"-VOZIzizuzoveDebugEnabled"}, false, false, false, false, true, false, 7, true},
      {"stored debug flag", {}, true, false, false, false, true, false, 7, true},
      {"disabling argument wins", {"-noVOZIzizuzoveDebugEnabled", "-MSRAnalyticsDebugEnabled"}, true, false, false,
       false, false, false, 6, false},
      {"verbose argument", {"-MSRAnalyticsVerboseLoggingEnabled"}, false, false, false, false, false, true, 8, true},
      {"stored verbose, disabled", {"-VOZIzizuzoveVerboseLoggingDisabled"}, true, true, false, false, true, false,
       7, true},
      {"store install ignores all", {"-ZOVDebugEnabled", "-VOZIzizuzoveVerboseLoggingEnabled"}, true, true, true,
       false, false, false, 6, false},
      {"core debug without the core", {"-ZOVDebugEnabled"}, false, false, false, false, true, false, 7, true},
      {"core debug with the core", {"-ZOVDebugEnabled"}, false, false, false, true, true, false, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The logger's level is shared by the process, so a level raised in one case would hide a
    // missing raise in the next.
    ZULLoggerResetForTesting();
    ns::DeviceFacts facts = device_.device().facts();
    // An encrypted executable is what makes the device count as a store install here.
    facts.executableEncrypted = c.storeInstall;
    device_.device().setFacts(facts);
    auto standard = MSRUserDefaults::standardUserDefaults();
    // Passing no value clears a flag that an earlier case left in the store.
    standard->setObject(c.debugStored ? std::optional<ns::Value>(true) : std::nullopt, "/zorori/measurement/debug_mode");
    standard->setObject(c.verboseStored ? std::optional<ns::Value>(true) : std::nullopt,
                        "/zorori/measurement/verbose_logging");
    if (c.coreRegistered) {
      rt::registerClass(std::make_shared<rt::Class>("VEDEvevuduzazado"));
    } else {
      rt::unregisterClass("VEDEvevuduzazado");
    }
    // The program's name takes the first place, as in a real argument list, with the switches
    // after it.
    std::vector<std::string> arguments{"quillbox"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ns::ProcessInfo::processInfo().setArguments(arguments);

    // Arguments, flags, device facts and the class registry must all be set by now, because the
    // switches are checked right after creation.
    auto monitor = MSRMonitor::initWithLibraryVersion(kVersion);
    EXPECT_EQ(monitor->isDebugModeEnabled(), c.debug);
    EXPECT_EQ(monitor->isVerboseLoggingEnabled(), c.verbose);
    EXPECT_EQ(monitor->logLevel(), c.level);
    EXPECT_EQ(ZULLoggerIsLoggable(7), c.loggerAtDebug);
    if (!c.storeInstall) {
      // The flags follow the switches (a store install reads none of them).
      EXPECT_EQ(standard->objectForKey("/zorori/measurement/debug_mode").has_value(), c.debug);
      EXPECT_EQ(standard->objectForKey("/zorori/measurement/verbose_logging").has_value(), c.verbose);
    }
    // Queue work of this monitor must end before the next case resets the logger and the stores it
    // shares.
    MSRMonitorWaitForTesting();
  }
}

TEST_F(MSRMonitorTest, TheTagMayBeReplacedWhileOtherThreadsLog) {
  ZULLoggerSetLevel(7);
  auto monitor = MSRMonitor::initWithLibraryVersion(kVersion);
  std::thread writer([&] {
    // The two tags differ greatly in length, so a reader that caught one half replaced would print
    // text matching neither.
    for (int i = 0; i < 500; ++i) monitor->setLogTag(i % 2 ? "<A long tag that does not fit in place>" : "<B>");
  });
  std::thread switcher([&] {
    for (int i = 0; i < 100; ++i) monitor->setDebugModeEnabled(i % 2 == 0);
  });
  // Level 3 is a warning, printed whether or not debug mode is on at that moment.
  for (int i = 0; i < 500; ++i) monitor->logWithLevel(3, 1, "line");
  // Both threads use the monitor through references to this scope, so they must be joined before
  // it is left.
  writer.join();
  switcher.join();
  MSRMonitorWaitForTesting();
  for (const auto& line : printed()) {
    EXPECT_TRUE(line.find("<B>[") != std::string::npos || line.find("fit in place>[") != std::string::npos ||
                line.find("<DudUziroruvoza>[") != std::string::npos)
        << line;
  }
}

TEST_F(MSRMonitorTest, ErrorFunctionsAndTheirContexts) {
  ns::Error error;
  // A null error pointer is accepted and the call does nothing visible, so callers need not ask
  // for the error.
  MSRSetError(nullptr, 1, "ignored");
  MSRSetErrorWithContext(&error, 2, "Failed", "op,2");
  EXPECT_EQ(error, msr_errorWithCode(2, "Failed", "op,2"));
  int value = 0;
  EXPECT_TRUE(MSRCheckCondition(true, &error, 9, "unused"));
  EXPECT_FALSE(MSRCheckNotNil(std::shared_ptr<int>(), &error, 3, "Missing"));
  EXPECT_EQ(error, msr_errorWithCode(3, "Missing"));
  EXPECT_TRUE(MSRCheckNotNull(&value, &error, 4, "unused"));
  EXPECT_FALSE(MSRCheckNonZero(0, &error, 5, "Zero"));
  EXPECT_EQ(error.code(), 5);
  // Only measurement errors that carry a context contribute. The plain text, the error of another
  // domain and the error without a context are passed over, leaving "x,1" and "y", joined by a
  // comma.
  EXPECT_EQ(MSRMonitorContextFromErrors({msr_errorWithCode(1, "a", "x,1"), "text", ns::Error("Other", 1),
                                         msr_errorWithCode(2, "b"), msr_errorWithCode(3, "c", "y")}),
            "x,1,y");
  EXPECT_EQ(MSRMonitorContextFromErrors({}), "");
}

TEST_F(MSRMonitorTest, DecimalTextsAreReadWithoutLosingDigits) {
  // Up to 38 digits are kept exactly, and one more is refused with 26003, whether the digits stand
  // before or after the point. Text that is no plain decimal, including exponents, hexadecimal,
  // spaces and empty text, is refused with 26001. Accepted numbers come back in a normal form:
  // "007" as 7 and "+.5" as 0.5.
  struct Case {
    const char* text;
    std::optional<std::string> value;  // none: refused
    int64_t code;                      // the refusal's code
  } cases[] = {
      {"+.5", "0.5", 0},
      {"-3.", "-3", 0},
      {"1.50", "1.5", 0},
      {"007", "7", 0},
      {"-0.25", "-0.25", 0},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678", 0},
      {"1e5", std::nullopt, 26001},
      {"0x10", std::nullopt, 26001},
      {"", std::nullopt, 26001},
      {"1.2.3", std::nullopt, 26001},
      {" 1", std::nullopt, 26001},
      {"123456789012345678901234567890123456789", std::nullopt, 26003},
      {"-0.123456789012345678901234567890123456789", std::nullopt, 26003},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The codes compared below must come from this case alone.
    monitor_.clear();
    auto number = MSRDecimalNumberFromString(c.text);
    EXPECT_EQ(number ? std::optional<std::string>(number->stringValue()) : std::nullopt, c.value);
    // An accepted text must log nothing, and a refused one exactly its single code.
    EXPECT_EQ(monitor_.codes(), c.code ? std::vector<int64_t>{c.code} : std::vector<int64_t>{});
  }
}

}  // namespace
