// Which consent source may replace the settings in force: one of higher
// priority (a smaller number) or of the same priority, never a lower one.
// An app that grants and later denies through the same road must be
// heard the second time.
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/Measurement/Storage/tests/ConfigTestSupport.h"

namespace msr_testing {
namespace {

using Consent = MSRConsentSettingsUtil;

class ConsentSourcePriorityTest : public ConfigTest {
 protected:
  void TearDown() override {
    Consent::clearAllSettings();
    ConfigTest::TearDown();
  }
};

TEST_F(ConsentSourcePriorityTest, AnEqualOrHigherSourceReplacesALowerOneDoesNot) {
  for (int64_t current : {10, 20, 30, 40}) {
    SCOPED_TRACE(current);
    Consent::setConsentSettings(ns::Dictionary{{"ad_storage", "granted"}});
    Consent::setConsentSource(current);
    EXPECT_TRUE(Consent::isConsentSourceHigherPriority(current)) << "the same source";
    EXPECT_TRUE(Consent::isConsentSourceHigherPriority(current - 10)) << "a higher one";
    EXPECT_FALSE(Consent::isConsentSourceHigherPriority(current + 10)) << "a lower one";
  }
  Consent::clearAllSettings();
  EXPECT_TRUE(Consent::isConsentSourceHigherPriority(100)) << "none in force: anything, even the lowest";
  EXPECT_TRUE(Consent::isConsentSourceHigherPriority(40));
}

}  // namespace
}  // namespace msr_testing
