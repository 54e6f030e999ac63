// The alert's blur effects in the screen picture: over sharp stripes, the
// cover with a blur effect frosts them, and so does the panel with one
// under a clear background; without effects the stripes show through.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "Libraries/UIComponents/QBAlertView.h"
#include "Platform/Graphics/testing/Pictures.h"
#include "Platform/UIKit/DrawingKit.h"
#include "Platform/UIKit/ScreenPicture.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

using cg::testing::pixelAt;

// Black and white stripes 4 points wide, the whole height.
class Stripes : public ui::View {
 public:
  void drawRect(const ui::Rect&) override {
    cg::ImageContext& context = ui::drawing::current();
    ui::Rect b = bounds();
    ui::drawing::fill(context, *ui::Color::white(), b);
    for (double x = 0; x < b.width(); x += 8) ui::drawing::fill(context, *ui::Color::black(), ui::Rect(x, 0, 4, b.height()));
  }
};

class AlertBlurTest : public ui::testing::InterfaceTest {
 protected:
  AlertBlurTest() {
    auto root = std::make_shared<ui::ViewController>();
    auto stripes = std::make_shared<Stripes>();
    stripes->setFrame(root->view()->bounds());
    stripes->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    root->view()->addSubview(stripes);
    show(root);
  }
  ~AlertBlurTest() override { QBAlertView::resetAppearance(); }

  // The largest difference in red between points a point apart along y
  // from x to x + 16: about 170 over the stripes under the cover, little
  // where they are frosted.
  static int contrast(const cg::Image& picture, double x, double y) {
    int lowest = 255, highest = 0;
    for (double at = x; at < x + 16; at += 1) {
      int red = pixelAt(picture, at, y).r;
      lowest = std::min(lowest, red);
      highest = std::max(highest, red);
    }
    return highest - lowest;
  }
};

TEST_F(AlertBlurTest, TheCoverBlursWhatLiesBehindItWithTheEffectTheAppearanceGives) {
  struct Case {
    std::optional<ui::BlurEffectStyle> effect;
    bool frosted;
  } cases[] = {{std::nullopt, false}, {ui::BlurEffectStyle::Light, true}, {ui::BlurEffectStyle::Dark, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect ? static_cast<int>(*c.effect) : -1);
    QBAlertView::appearance().coverBlurEffect = c.effect;
    auto alert = QBAlertView::alertViewWithTitle("Title", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
    EXPECT_EQ(alert->coverBlurEffect, c.effect) << "copied from the appearance";
    EXPECT_EQ(alert->backgroundBlurEffect, std::nullopt);
    alert->show();
    auto picture = ui::ScreenPicture::capture();
    // Near the top of the screen, far from the panel.
    int across = contrast(*picture, 40, 80);
    if (c.frosted) {
      EXPECT_LT(across, 40);
    } else {
      EXPECT_GT(across, 120);
    }
    alert->dismiss();
    advance(1);
  }
}

TEST_F(AlertBlurTest, ThePanelBlursWhatLiesBehindItUnderAClearBackground) {
  struct Case {
    std::optional<ui::BlurEffectStyle> effect;
    bool frosted;
  } cases[] = {{std::nullopt, false}, {ui::BlurEffectStyle::Dark, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect ? static_cast<int>(*c.effect) : -1);
    auto alert = QBAlertView::alertViewWithTitle("", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
    alert->backgroundBlurEffect = c.effect;
    alert->backgroundColor = ui::Color::clear();
    alert->show();
    auto picture = ui::ScreenPicture::capture();
    // The left end of the button row, clear of its centred title.
    ui::Rect panel = alert->blurView()->frame();
    ASSERT_GT(panel.width(), 100);
    EXPECT_EQ(alert->blurView()->effect(), c.effect);
    int across = contrast(*picture, panel.minX() + 8, panel.midY());
    int outside = contrast(*picture, 40, 80);
    EXPECT_GT(outside, 120) << "the cover itself does not blur";
    if (c.frosted) {
      EXPECT_LT(across, 40);
      EXPECT_LT(pixelAt(*picture, panel.minX() + 8, panel.midY()).r, 80) << "the dark effect's tint";
    } else {
      EXPECT_GT(across, 120);
    }
    alert->dismiss();
    advance(1);
  }
}

}  // namespace
