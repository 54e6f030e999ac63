// The user properties other libraries reach through the analytics
// connector: which names each origin may set, and which names a query
// hands back, over the real engine and database.
#include <gtest/gtest.h>

#include <future>

#include "Libraries/Measurement/Core/VOZIzizuzoveConnector.h"
#include "Libraries/Measurement/Core/tests/EngineTestSupport.h"

namespace msr_testing {
namespace {

class ConnectorUserPropertiesTest : public EngineTest {
 protected:
  std::shared_ptr<VOZIzizuzoveConnector> connector_ = std::make_shared<VOZIzizuzoveConnector>();
};

TEST_F(ConnectorUserPropertiesTest, TheSetterKeepsReservedNamesFromEachOrigin) {
  struct Case {
    const char* origin;
    const char* name;
    bool stored;
  } cases[] = {
      {"zcm", "_ln", true},       {"ziam", "_ln", true},      {"crx", "_ln", false},
      {"crx", "_fot", false},     {"crx", "_id", false},      {"crx", "_fi", false},
      {"crx", "_lte", false},     {"crx", "_sid", false},     {"crx", "_sno", false},
      {"crx", "_ltv_USD", false}, {"zcm", "_ltv_EUR", false}, {"crx", "_ltv_usd", true},
      {"crx", "_ltv_USDX", true}, {"crx", "_cc1", false},     {"ziam", "_cc5", false},
      {"crx", "_cc6", true},      {"crx", "_cc12", true},     {"crx", "level", true},
      {"app", "level_app", false}, {"auto", "level_auto", false}, {"am", "level_am", false},
      {"crx", "", false},
  };
  startEngine();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.name);
    connector_->setUserPropertyWithOrigin(c.origin, c.name, ns::Value(int64_t{1}));
    flush();
    // One name may be tried from several origins: each case on its own.
    EXPECT_EQ(query("SELECT origin FROM user_attributes WHERE name = '" + std::string(c.name) + "'"),
              c.stored ? c.origin : "");
    onWorker([&] {
      ns::Error error;
      ASSERT_TRUE(engine_->database()->reset(&error)) << error.description();
    });
  }
}

TEST_F(ConnectorUserPropertiesTest, AQueryHidesEveryInternalNameButTheFirstOpenTime) {
  startEngine();
  onWorker([&] {
    for (const char* name : {"_fot", "_ln", "_sid", "_lte", "_id", "level", "plan_2"}) {
      auto attribute = MSRUserAttribute::initWithOrigin(name[0] == '_' ? "auto" : "app", name, i64(7), kNow);
      ASSERT_NE(attribute, nullptr) << name;
      engine_->setUserPropertyInDatabaseOnWorkerQueue(attribute);
    }
  });
  std::promise<ns::Dictionary> answer;
  connector_->getUserPropertiesWithCallback([&answer](ns::Dictionary d) { answer.set_value(std::move(d)); });
  auto future = answer.get_future();
  // The engine reads on its worker queue; the main thread turns meanwhile.
  dispatch::RunLoop::main().runUntil(
      [&future] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 600);
  ns::Dictionary properties = future.get();
  std::vector<std::string> names;
  for (const auto& [name, value] : properties) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"_fot", "level", "plan_2"}));
  ASSERT_NE(properties.find("_fot"), nullptr);
  EXPECT_EQ(properties.find("_fot")->integerValue(), 7);
}

}  // namespace
}  // namespace msr_testing
