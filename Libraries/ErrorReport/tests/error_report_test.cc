/*
 * Sends errors, messages, values and exceptions through QB_REPORT and reads back from a shared
 * call recorder what was recorded for the crash reporter. The function name test runs both on
 * names the compiler itself supplies and on fixed spellings, so the other spellings are covered
 * whichever compiler builds it.
 */
#include <gtest/gtest.h>

#include "Libraries/CrashReporter/testing/DodevadarudCallRecorder.h"
#include "Libraries/ErrorReport/ErrorReport.h"

namespace {

class ErrorReportTest : public ::testing::Test {
 protected:
  // The recorder is shared by the tests in the process, so records left by an earlier one would
  // break the counts of 1 below.
  void SetUp() override { dvcr_testing::DodevadarudCallRecorder::shared().clearRecords(); }
  dvcr_testing::DodevadarudCallRecorder& reporter() { return dvcr_testing::DodevadarudCallRecorder::shared(); }
};

// Being inside the anonymous namespace, its methods get a pretty name with that namespace in it,
// in whatever spelling the compiler uses.
struct Backups {
  static std::string method() { return ErrorReport::functionName(__PRETTY_FUNCTION__); }
  static std::string block() {
    // __PRETTY_FUNCTION__ is expanded inside the lambda body, so it names the lambda's call
    // operator and not block() alone.
    auto fn = [] { return ErrorReport::functionName(__PRETTY_FUNCTION__); };
    return fn();
  }
};

TEST_F(ErrorReportTest, FunctionNamesOfMethodsAndBlocks) {
  EXPECT_EQ(Backups::method(), "{anonymous}::Backups::method");
  EXPECT_EQ(Backups::block(), "{anonymous}::Backups::block_block_invoke");
  EXPECT_EQ(ErrorReport::functionName("int main(int, char**)"), "main");
  // The same names as other compilers spell them.
  for (const char* pretty : {"static std::string (anonymous namespace)::Backups::method()",
                             "std::string {anonymous}::Backups::method()"})
    EXPECT_EQ(ErrorReport::functionName(pretty), "{anonymous}::Backups::method") << pretty;
  for (const char* pretty : {"auto (anonymous namespace)::Backups::block()::(anonymous class)::operator()() const",
                             "auto (anonymous namespace)::Backups::block()::(lambda at a.cc:17:15)::operator()() const",
                             "{anonymous}::Backups::block()::<lambda()>"})
    EXPECT_EQ(ErrorReport::functionName(pretty), "{anonymous}::Backups::block_block_invoke") << pretty;
  // A name already in method form is kept whole, categories and all.
  for (const char* method : {"-[UIImage(Utilities) applyBlurWithRadius:tintColor:saturationDeltaFactor:maskImage:]",
                             "+[TXCache cacheDirectory]"})
    EXPECT_EQ(ErrorReport::functionName(method), method);
}

TEST_F(ErrorReportTest, ErrorIsRecordedAsIs) {
  ns::Error error("NSCocoaErrorDomain", 4, {});
  QB_REPORT(error);
  ASSERT_EQ(reporter().recordedErrors().size(), 1u);
  EXPECT_EQ(reporter().recordedErrors()[0], error);
}

TEST_F(ErrorReportTest, MessageBecomesErrorOfFileAndLine) {
  // QB_REPORT takes __LINE__ where it is expanded, so this must stay on the line just before it.
  unsigned line = __LINE__ + 1;
  ns::Error answered = QB_REPORT("Store not found");
  ASSERT_EQ(reporter().recordedErrors().size(), 1u);
  const ns::Error e = reporter().recordedErrors()[0];
  EXPECT_EQ(e.domain(), "error_report_test.cc");
  EXPECT_EQ(e.code(), line);
  EXPECT_EQ(e.localizedDescription(), "Store not found");
  EXPECT_EQ(answered, e);  // what the site passes on is what it reported
}

TEST_F(ErrorReportTest, OtherObjectUsesItsDescription) {
  // 42 is not a string, so the ns::Value overload reports its description, which then becomes the
  // error's message.
  QB_REPORT(ns::Value(42));
  ASSERT_EQ(reporter().recordedErrors().size(), 1u);
  EXPECT_EQ(reporter().recordedErrors()[0].localizedDescription(), "42");
}

TEST_F(ErrorReportTest, ExceptionIsRecordedAsModelWithFrames) {
  try {
    throw ns::Exception(ns::kInvalidArgumentException, "bad index");
  } catch (const ns::Exception& e) {
    QB_REPORT(e);
  }
  ASSERT_EQ(reporter().recordedExceptions().size(), 1u);
  const auto model = reporter().recordedExceptions()[0];
  EXPECT_EQ(model.name(), "NSInvalidArgumentException");
  EXPECT_EQ(model.reason(), "bad index");
  EXPECT_FALSE(model.stackTrace().empty());
  // Exceptions and errors are recorded in separate lists, and an exception must not also turn up
  // as an error.
  EXPECT_TRUE(reporter().recordedErrors().empty());
}

}  // namespace
