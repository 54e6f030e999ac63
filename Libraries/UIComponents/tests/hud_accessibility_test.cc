// What the HUD tells a screen reader, and how it follows the device's tilt.
#include <string>
#include <vector>

#include "Libraries/UIComponents/tests/hud_test_support.h"
#include "Platform/UIKit/Accessibility.h"
#include "Platform/UIKit/DeviceInfo.h"

namespace {

using Strings = std::vector<std::string>;

// The observer turns each post into text, so one comparison covers both the wording and the order:
// the screen change first, then the announcement.
TEST_F(HudTest, EachPresentationMovesAScreenReaderToTheHUDAndReadsItsStatus) {
  Strings posts;
  // The callback holds posts by reference, so it has to be removed before the test returns: the
  // fixture's destructor still dismisses the HUD after this local is gone.
  const auto id = ui::addAccessibilityObserver([&](const ui::AccessibilityPost& p) { posts.push_back(ui::describe(p)); });
  QBProgressHUD::showWithStatus("Restoring backup...");
  // Draining runs the queued show without moving the clock, so the 0.15 s fade-in cannot have
  // finished yet.
  dispatch::RunLoop::main().drain();
  EXPECT_EQ(posts, Strings{}) << "not before the HUD is fully visible";
  settle(1);
  EXPECT_EQ(posts, (Strings{"accessibility: screen changed", "accessibility: announcement \"Restoring backup...\""}));

  // Shown again while fully visible: at once, with the new status, or
  // with none.
  posts.clear();
  QBProgressHUD::showWithStatus("Reading backup...");
  QBProgressHUD::show();
  dispatch::RunLoop::main().drain();
  EXPECT_EQ(posts, (Strings{"accessibility: screen changed", "accessibility: announcement \"Reading backup...\"",
                            "accessibility: screen changed", "accessibility: announcement"}));
  ui::removeAccessibilityObserver(id);
}

TEST_F(HudTest, PanelShiftsTenPointsEachWayWithTheTiltAxesSwappedInLandscape) {
  using Type = ui::InterpolatingMotionEffectType;
  struct Case {
    const char* name;
    ns::DeviceOrientation orientation;
    Type x, y;
  };
  const Case cases[] = {
      {"portrait", ns::DeviceOrientation::Portrait, Type::TiltAlongHorizontalAxis, Type::TiltAlongVerticalAxis},
      {"landscape", ns::DeviceOrientation::LandscapeLeft, Type::TiltAlongVerticalAxis, Type::TiltAlongHorizontalAxis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the HUD is shown, so the presentation starts in this orientation; the dismissal
    // ending each pass gives the next case a presentation of its own.
    ui::DeviceInfo::current().setOrientation(c.orientation);
    QBProgressHUD::show();
    settle(0.5);
    const auto& effects = hud().motionEffects().motionEffects;
    // A wrong count stops the test here, before the indexing below could read past the end.
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0].keyPath, "center.x");
    EXPECT_EQ(effects[0].type, c.x);
    EXPECT_EQ(effects[1].keyPath, "center.y");
    EXPECT_EQ(effects[1].type, c.y);
    for (const auto& e : effects) {
      EXPECT_EQ(e.relativeValueForTilt(-1), -10);
      EXPECT_EQ(e.relativeValueForTilt(0), 0) << "upright, as the host's device always stands";
      EXPECT_EQ(e.relativeValueForTilt(1), 10);
    }
    QBProgressHUD::dismiss();
    settle(1);
  }
  // resetSettings does not cover the device's orientation, so portrait is put back here for the
  // tests that follow.
  ui::DeviceInfo::current().setOrientation(ns::DeviceOrientation::Portrait);
}

}  // namespace
