/*
 * Pins down the exact texts and numbers that the crash reporter's small value types produce, from
 * frame descriptions to report action codes and SDK names. The exception model test builds on the
 * frame factory, expecting one address frame per return address. The logger tests share a fixture
 * that captures the core log, and compare the level and the full prefixed message of each line in
 * the order the calls were made.
 */
#include <gtest/gtest.h>

#include <string>

#include "Libraries/CrashReporter/Settings/DVCRValueTypes.h"
#include "Libraries/CrashReporter/Support/DVCRApplication.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Libraries/CrashReporter/ZOVDodevadarud.h"
#include "Libraries/CrashReporter/ZOVExceptionModel.h"
#include "Libraries/CrashReporter/ZOVStackFrame.h"
#include "Libraries/TelemetryCore/tests/TelemetryCoreTest.h"

namespace dvcr_testing {
namespace {

TEST(StackFrameTest, DescriptionsByWhatTheFrameKnows) {
  // Has both an address and a file, so its text shows the address bracket, then file, symbol and
  // line. The frame made below from a symbol, file and line is given no address, and its text
  // leaves the bracket out.
  ZOVStackFrame located = ZOVStackFrame::stackFrameWithAddress(0xabc);
  located.fileName = "Store.cc";
  located.symbol = "save()";
  located.lineNumber = 3;
  struct Case {
    ZOVStackFrame frame;
    std::string description;
  } cases[] = {
      {ZOVStackFrame::stackFrameWithSymbol("main"), "{[0x0 + 0] main}"},
      {ZOVStackFrame::stackFrameWithAddress(0x1f), "{[0x1f + 0] (null)}"},
      {ZOVStackFrame::stackFrameWithSymbol("f()", "a.cc", 12), "{a.cc - f():12}"},
      {located, "{[0xabc] Store.cc - save():3}"},
      {ZOVStackFrame::stackFrame(), "{[0x0 + 0] (null)}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.frame.description(), c.description);

  ZOVStackFrame symbol = ZOVStackFrame::stackFrameWithSymbol("main");
  EXPECT_EQ(symbol.rawSymbol, "main");
  EXPECT_FALSE(symbol.isSymbolicated);
  // A frame given its file and line counts as symbolicated and keeps no raw symbol, the reverse of
  // one made from a bare symbol.
  EXPECT_TRUE(ZOVStackFrame::stackFrameWithSymbol("f()", "a.cc", 12).isSymbolicated);
  EXPECT_FALSE(ZOVStackFrame::stackFrameWithSymbol("f()", "a.cc", 12).rawSymbol);
}

TEST(ExceptionModelTest, FromAnExceptionOneAddressFramePerReturnAddress) {
  ZOVExceptionModel plain = ZOVExceptionModel::exceptionModelWithName("Name", "Reason");
  EXPECT_EQ(plain.name(), "Name");
  EXPECT_EQ(plain.reason(), "Reason");
  EXPECT_TRUE(plain.stackTrace().empty());
  EXPECT_FALSE(plain.isFatal());
  EXPECT_FALSE(plain.onDemand());
  plain.setIsFatal(true);
  plain.setOnDemand(true);
  plain.setStackTrace({ZOVStackFrame::stackFrameWithSymbol("main")});
  EXPECT_TRUE(plain.isFatal() && plain.onDemand());
  EXPECT_EQ(plain.stackTrace().size(), 1u);

  ns::Exception exception(ns::kInvalidArgumentException, "bad");
  ZOVExceptionModel model = ZOVExceptionModel::exceptionModelWithException(exception);
  EXPECT_EQ(model.name(), ns::kInvalidArgumentException);
  EXPECT_EQ(model.reason(), "bad");
  // The exception is not thrown, yet it must already hold its return addresses; were the list
  // empty, the loop below would compare nothing and still pass.
  ASSERT_FALSE(exception.callStackReturnAddresses().empty());
  ASSERT_EQ(model.stackTrace().size(), exception.callStackReturnAddresses().size());
  for (size_t i = 0; i < model.stackTrace().size(); ++i)
    EXPECT_EQ(model.stackTrace()[i], ZOVStackFrame::stackFrameWithAddress(exception.callStackReturnAddresses()[i]));
}

TEST(ValueTypesTest, TokensAndReportActions) {
  EXPECT_TRUE(DVCRDataCollectionToken::validToken().isValid());
  EXPECT_EQ(DVCRReportActionValue(DVCRWrappedReportAction(DVCRReportAction::Send)), 0);
  EXPECT_EQ(DVCRReportActionValue(DVCRWrappedReportAction(DVCRReportAction::Delete)), 1);
  // A plain number is read the same way as a wrapped action, so 1 means Delete here too.
  EXPECT_EQ(DVCRReportActionValue(ns::Value(1)), 1);
}

class CrashReporterLoggerTest : public zov_testing::TelemetryCoreTest {};

TEST_F(CrashReporterLoggerTest, WrappersReachTheCoreLogAtTheirLevels) {
  // Debug, number 7, is the highest of the four levels expected below, so applying it lets all
  // four messages through.
  ZOVLoggerApplyLevel(ZULLoggerLevelDebug);
  DVCRLogDebugMessage("debug %d", 7);
  DVCRLogInfoMessage("info %@", "six");
  DVCRLogWarningMessage("warning");
  DVCRLogErrorMessage("error %s", "three");
  auto lines = loggerLines();
  ASSERT_EQ(lines.size(), 4u);
  const char* expected[][2] = {{"7", "debug 7"}, {"6", "info six"}, {"4", "warning"}, {"3", "error three"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i]["Level"], expected[i][0]);
    EXPECT_EQ(lines[i]["Message"], std::string("10.16.0 - [DozaveveDodevadarud][I-DVC000000] ") + expected[i][1]);
  }
}

// Each read answers std::nullopt and logs one error line (level 3), so two reads leave two lines
// in the order they were made.
TEST_F(CrashReporterLoggerTest, TheDevelopmentPlatformIsWriteOnly) {
  EXPECT_EQ(ZOVDodevadarud::developmentPlatformName(), std::nullopt);
  EXPECT_EQ(ZOVDodevadarud::developmentPlatformVersion(), std::nullopt);
  auto lines = loggerLines();
  ASSERT_EQ(lines.size(), 2u);
  const char* expected[] = {"developmentPlatformName is write-only", "developmentPlatformVersion is write-only"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i]["Level"], "3");
    EXPECT_EQ(lines[i]["Message"], std::string("10.16.0 - [DozaveveDodevadarud][I-DVC000000] ") + expected[i]);
  }
}

TEST_F(CrashReporterLoggerTest, TheSDKAndTheApplicationAsReportsNameThem) {
  EXPECT_EQ(DVCRSDKVersion(), "10.16.0");
  EXPECT_EQ(DVCRSDKGeneratorName(), "Dodevadarud iOS SDK/10.16.0");
  EXPECT_EQ(DVCRApplicationGetSDKBundleID(), "com.zorori.dozaveve.dodevadarud.ios");
  EXPECT_EQ(DVCRApplicationGetPlatform(), "ios");
  EXPECT_EQ(DVCRApplicationGetBundleIdentifier(), zov_testing::kTestBundleIdentifier);
  // Slashes in the identifier come back as underscores, so group/app/one is reported as
  // group_app_one.
  useApp({{ns::Bundle::kIdentifierKey, ns::Value("group/app/one")}});
  EXPECT_EQ(DVCRApplicationGetBundleIdentifier(), "group_app_one");
}

}  // namespace
}  // namespace dvcr_testing
