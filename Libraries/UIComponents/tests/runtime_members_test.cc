// The alert and the HUD answer their object members to the runtime, as
// telemetry reads them from the app's objects: found by class name in a
// program that links the library, read from a real instance.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Libraries/UIComponents/QBAlertView.h"
#include "Libraries/UIComponents/QBProgressHUD.h"
#include "Libraries/UIComponents/tests/hud_test_support.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/View.h"

namespace {

std::vector<std::string> memberNames(const std::string& className) {
  std::vector<std::string> names;
  if (auto cls = rt::classFromString(className))
    for (const auto& member : cls->objectMembers()) names.push_back(member.name);
  return names;
}

// What `object` (a whole object, not a base) holds in the member `name`
// its runtime class lists.
template <class T>
std::shared_ptr<const void> memberOf(const T& object, const std::string& name) {
  if (auto cls = rt::classFromString(rt::classNameOf(object)))
    for (const auto& member : cls->objectMembers())
      if (member.name == name) return member.read(&object);
  return nullptr;
}

class UIComponentsRuntimeMembersTest : public HudTest {};

TEST_F(UIComponentsRuntimeMembersTest, TheAlertAndTheHudAnswerTheirObjectMembers) {
  const auto alertNames = memberNames("QBAlertView");
  ASSERT_EQ(alertNames.size(), 46u);
  EXPECT_EQ(alertNames.front(), "coverColor");
  EXPECT_EQ(alertNames.back(), "keepAlive_");
  auto alert = QBAlertView::alertViewWithTitle("Title", "Message", QBAlertViewStyle::Alert, {"OK"}, "Cancel", "");
  ASSERT_TRUE(alert->coverColor);
  EXPECT_EQ(memberOf(*alert, "coverColor"), alert->coverColor);
  EXPECT_EQ(memberOf(*alert, "tintColor_"), alert->tintColor());

  const auto hudNames = memberNames("QBProgressHUD");
  ASSERT_EQ(hudNames.size(), 21u);
  EXPECT_EQ(hudNames.front(), "containerView_");
  EXPECT_EQ(hudNames.back(), "backgroundRingView_");
  auto hud = QBProgressHUD::sharedView();
  auto font = ui::Font::systemFont(12);
  auto view = std::make_shared<ui::View>();
  QBProgressHUD::setFont(font);
  QBProgressHUD::setViewForExtension(view);
  EXPECT_EQ(memberOf(*hud, "font_"), font);
  EXPECT_EQ(memberOf(*hud, "viewForExtension_"), view);
  QBProgressHUD::setViewForExtension(nullptr);
}

// The generator the HUD owns alone while haptics are on is answered as any
// other object, and not once it is gone.
TEST_F(UIComponentsRuntimeMembersTest, TheHudAnswersItsHapticGeneratorWhileItHasOne) {
  auto hud = QBProgressHUD::sharedView();
  EXPECT_FALSE(memberOf(*hud, "hapticGenerator_"));
  QBProgressHUD::setHapticsEnabled(true);
  EXPECT_TRUE(memberOf(*hud, "hapticGenerator_"));
  QBProgressHUD::setHapticsEnabled(false);
  EXPECT_FALSE(memberOf(*hud, "hapticGenerator_"));
}

}  // namespace
