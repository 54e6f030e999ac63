// A spinner shown while a status image waits to fade out starts the
// activity count afresh: the activities of the finished presentation do
// not keep the new one on screen after its own work is done.
#include <functional>

#include "Libraries/UIComponents/tests/hud_test_support.h"

namespace {

TEST_F(HudTest, ShowingWhileAFadeOutIsPendingStartsTheCountAfresh) {
  struct Case {
    const char* what;
    std::function<void()> show;
    uint64_t count;
  } cases[] = {
      {"a spinner", [] { QBProgressHUD::show(); }, 1},
      {"a spinner with a status", [] { QBProgressHUD::showWithStatus("Again"); }, 1},
      {"progress at 0", [] { QBProgressHUD::showProgress(0.0f); }, 1},
      {"progress under way", [] { QBProgressHUD::showProgress(0.5f); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two activities, then a status image that will fade out by itself.
    QBProgressHUD::show();
    QBProgressHUD::show();
    settle(0.5);
    QBProgressHUD::showSuccessWithStatus("Done");
    settle(0.5);
    ASSERT_EQ(hud().activityCount(), 2u);
    ASSERT_TRUE(hud().hasFadeOutTimer());

    c.show();
    settle(0.5);
    EXPECT_EQ(hud().activityCount(), c.count);
    EXPECT_FALSE(hud().hasFadeOutTimer());
    EXPECT_TRUE(QBProgressHUD::isVisible());
    // Its own work done, the HUD goes.
    if (c.count > 0) QBProgressHUD::popActivity();
    else QBProgressHUD::dismiss();
    settle(1);
    EXPECT_FALSE(QBProgressHUD::isVisible());
    EXPECT_EQ(hud().activityCount(), 0u);
  }
}

}  // namespace
