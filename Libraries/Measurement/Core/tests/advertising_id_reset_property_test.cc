// The last-advertising-ID-reset property "_lair": set once, and only for a
// user who has a user ID, on a real database read back with sqlite3.
#include <gtest/gtest.h>

#include "Libraries/Measurement/Core/tests/EngineTestSupport.h"

namespace msr_testing {
namespace {

class AdvertisingIDResetPropertyTest : public EngineTest {
 protected:
  void store(const std::string& name, const MSRValue& value, const std::string& origin) {
    onWorker([&] {
      auto attribute = MSRUserAttribute::initWithOrigin(origin, name, value, kNow);
      ASSERT_NE(attribute, nullptr) << name;
      engine_->setUserPropertyInDatabaseOnWorkerQueue(attribute);
    });
  }
};

TEST_F(AdvertisingIDResetPropertyTest, SetOnlyWithAUserIDAndNeverOverAnEarlierOne) {
  struct Case {
    const char* what;
    bool userID;
    std::optional<int64_t> earlierReset;
    const char* stored;  // "_lair" afterwards: origin|value, or "" for none
    bool stillAsked;     // the identity still asks for it next time
  } cases[] = {
      {"no user ID", false, std::nullopt, "", true},
      {"a user ID", true, std::nullopt, "auto|1", false},
      {"a user ID and an earlier reset", true, 5, "auto|5", true},
  };
  startEngine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    onWorker([&] {
      ns::Error error;
      ASSERT_TRUE(engine_->database()->reset(&error)) << error.description();
      engine_->identity()->setShouldSetLastAdvertisingIDResetUserProperty(true);
    });
    if (c.userID) store("_id", str("user-1"), "app");
    if (c.earlierReset) store("_lair", i64(*c.earlierReset), "auto");
    onWorker([&] { engine_->setLastAdvertisingIDResetUserPropertyOnWorkerQueue(); });
    EXPECT_EQ(query("SELECT origin || '|' || value FROM user_attributes WHERE name = '_lair'"), c.stored);
    bool asked = false;
    onWorker([&] { asked = engine_->identity()->shouldSetLastAdvertisingIDResetUserProperty(); });
    EXPECT_EQ(asked, c.stillAsked);
    EXPECT_EQ(query("SELECT count(*) FROM user_attributes WHERE name = '_id'"), c.userID ? "1" : "0");
  }
}

}  // namespace
}  // namespace msr_testing
