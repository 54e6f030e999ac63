// The errors and the custom exceptions an app records reach its report only
// while the settings allow logged exceptions, and then as many per file as
// the settings' limit: the launch's context set-up run in a child with a
// cached settings document, the record files read back by a second reader.
#include <gtest/gtest.h>

#include <fstream>

#include "Libraries/CrashReporter/CrashTime/tests/CrashChildTest.h"
#include "Libraries/CrashReporter/Records/tests/UserLoggingRecords.h"

namespace dvcr_testing {
namespace {

class StoredErrorsLimitTest : public CrashChildTest {
 protected:
  size_t recordsIn(const std::string& name) {
    return exists(reportFile(name)) ? decodedRecords(reportFile(name)).size() : 0;
  }
};

TEST_F(StoredErrorsLimitTest, ErrorsAndCustomExceptionsAreKeptOnlyWhenEnabledAndUpToTheLimitPerFile) {
  struct Case {
    const char* what;
    const char* settings;  // none: nothing cached, the defaults apply
    size_t inA, inB;
  } cases[] = {
      {"defaults: on, eight a file", nullptr, 3, 0},
      {"switched off", R"({"features":{"collect_logged_exceptions":false}})", 0, 0},
      {"on, two a file", R"({"session":{"max_custom_exception_events":2}})", 2, 1},
      {"off, whatever the limit", R"({"features":{"collect_logged_exceptions":false},
                                      "session":{"max_custom_exception_events":2}})", 0, 0},
  };
  struct Kind {
    const char* mode;
    const char* a;
    const char* b;
  } kinds[] = {{"errors", "errors_a.dvrecord", "errors_b.dvrecord"},
               {"exceptions", "custom_exception_a.dvrecord", "custom_exception_b.dvrecord"}};
  for (const auto& c : cases) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(c.what) + ", " + kind.mode);
      freshDevice();
      if (c.settings) std::ofstream(device_->directory() + "/settings.json") << c.settings;
      int status = runChild({kind.mode, "3"});
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      ASSERT_TRUE(exists(reportFolder()));
      EXPECT_EQ(recordsIn(kind.a), c.inA);
      EXPECT_EQ(recordsIn(kind.b), c.inB);
    }
  }
}

}  // namespace
}  // namespace dvcr_testing
