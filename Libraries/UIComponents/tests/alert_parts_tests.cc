// The small parts of an alert: icon placement in a row button, the title
// of a table row, the drawn shadow around the panel, and the text
// rectangle of its text fields.
#include <gtest/gtest.h>

#include "Libraries/UIComponents/QBAlertView.h"
#include "Libraries/UIComponents/QBAlertViewButton.h"
#include "Libraries/UIComponents/QBAlertViewCell.h"
#include "Libraries/UIComponents/QBAlertViewShadowView.h"
#include "Libraries/UIComponents/QBAlertViewTextField.h"
#include "Platform/Graphics/Image.h"
#include "Platform/UIKit/GraphicsContext.h"
#include "Platform/UIKit/ImageView.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/ScrollView.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

// The button, row and drawing tests lay out single parts by hand. The tests of the panel's shadow
// and of the text fields show a whole alert, and the window put up here is what it appears over.
class AlertPartsTest : public ui::testing::InterfaceTest {
 protected:
  AlertPartsTest() { show(std::make_shared<ui::ViewController>()); }
};

TEST_F(AlertPartsTest, IconSitsBesideTheTitleOnTheSideTheAlignmentAsks) {
  // A 200 x 44 button: content from x 10 to 190; a 20-point icon.
  struct Case {
    const char* name;
    uint64_t position;
    ui::TextAlignment alignment;
  };
  // Position 0 puts the icon on the left and 1 on the right; each is tried with all three
  // alignments, because the title's alignment decides whether the two stay together or part.
  const Case cases[] = {
      {"left icon, left title", 0, ui::TextAlignment::Left},
      {"left icon, centred title", 0, ui::TextAlignment::Center},
      {"left icon, right title", 0, ui::TextAlignment::Right},
      {"right icon, left title", 1, ui::TextAlignment::Left},
      {"right icon, centred title", 1, ui::TextAlignment::Center},
      {"right icon, right title", 1, ui::TextAlignment::Right},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QBAlertViewButton button;
    button.setFrame(ui::Rect(0, 0, 200, 44));
    button.setTitle("Save");
    button.setImage(ui::Image::withBitmap(cg::Image::filled(20, 20, cg::Rgba::black())), ui::kControlStateNormal);
    button.titleLabel().setTextAlignment(c.alignment);
    button.setIconPosition(c.position);
    // The button is in no window, so no layout pass reaches it and the layout is called directly,
    // after the frame, title, image, alignment and position are set.
    button.layoutSubviews();
    ui::Rect icon = button.imageView().frame(), title = button.titleLabel().frame();
    // The icon must keep its own size, and the title needs a real width, or the edge checks below
    // could pass on an empty frame.
    ASSERT_EQ(icon.width(), 20);
    ASSERT_GT(title.width(), 0);
    const bool left = c.position == 0;
    // Icon and title never overlap, and stand 8 points apart except when
    // pushed to opposite edges.
    switch (c.alignment) {
      case ui::TextAlignment::Left:
        if (left) {
          EXPECT_EQ(icon.minX(), 10);
          // The icon covers 10 to 30 and the gap is 8, so the title starts at 38.
          EXPECT_EQ(title.minX(), 38);
        } else {
          EXPECT_EQ(title.minX(), 10);
          // A right icon with a left title parts the two: the title keeps the left edge, the icon
          // the right one, and the space between depends on the text.
          EXPECT_EQ(icon.maxX(), 190);
        }
        break;
      case ui::TextAlignment::Right:
        if (left) {
          EXPECT_EQ(icon.minX(), 10);
          EXPECT_EQ(title.maxX(), 190);
        } else {
          EXPECT_EQ(icon.maxX(), 190);
          // Counted back from the right edge: 190 - 20 for the icon - 8 for the gap = 162.
          EXPECT_EQ(title.maxX(), 162);
        }
        break;
      default: {
        // Named by their order from left to right, so that one pair of checks serves both icon
        // positions.
        const ui::Rect& first = left ? icon : title;
        const ui::Rect& second = left ? title : icon;
        EXPECT_DOUBLE_EQ(second.minX() - first.maxX(), 8);
        // The icon, the gap and the title are centred as one block on the middle of the button,
        // 200 / 2 = 100, so the title alone sits off centre.
        EXPECT_DOUBLE_EQ((first.minX() + second.maxX()) / 2, 100) << "the pair stays centred";
        break;
      }
    }
    // Holds for each alignment and position: half of the 44-point height.
    EXPECT_DOUBLE_EQ(icon.midY(), 22);
  }
}

TEST_F(AlertPartsTest, RowTitleKeepsTenPointsFromEitherSideAndMakesRoomForTheIcon) {
  // A 280 x 44 row: the title is 28 high, 8 from the top and bottom; a
  // 20-point icon and its 8-point gap take 28 from the title's width on the
  // icon's side, whatever the alignment.
  struct Case {
    const char* name;
    bool icon;
    uint64_t position;
    ui::Rect title;
  };
  // Without an icon the title has 280 - 20 = 260 points. An icon takes 28 of them, which leaves
  // 232; on the left it also moves the start from 10 to 38, on the right the start stays at 10.
  const Case cases[] = {
      {"no icon", false, 0, ui::Rect(10, 8, 260, 28)},
      {"icon on the left", true, 0, ui::Rect(38, 8, 232, 28)},
      {"icon on the right", true, 1, ui::Rect(10, 8, 232, 28)},
  };
  for (const Case& c : cases) {
    for (ui::TextAlignment alignment :
         {ui::TextAlignment::Left, ui::TextAlignment::Center, ui::TextAlignment::Right}) {
      SCOPED_TRACE(std::string(c.name) + ", alignment " + std::to_string(static_cast<int>(alignment)));
      QBAlertViewCell cell;
      cell.setFrame(ui::Rect(0, 0, 280, 44));
      cell.textLabel().setText("Delete");
      cell.textLabel().setTextAlignment(alignment);
      if (c.icon) cell.image = ui::Image::withBitmap(cg::Image::filled(20, 20, cg::Rgba::black()));
      cell.iconPosition = c.position;
      cell.setEnabled(true);
      cell.layoutSubviews();
      // The same frame is expected for all three alignments: the alignment moves the text within
      // the label, not the label itself, so titles line up from row to row.
      EXPECT_EQ(cell.textLabel().frame(), c.title);
    }
  }
}

TEST_F(AlertPartsTest, ShadowIsDrawnAroundThePanelOnlyWhenThereIsOne) {
  struct Case {
    const char* name;
    ui::ColorPtr stroke;
    double strokeWidth;
    ui::ColorPtr shadow;
    double blur;
    bool drawsShadow;
  };
  // A shadow needs both a colour and a blur. Each other row lacks one of them, and the drawn
  // result must then be empty at the sampled points.
  const Case cases[] = {
      {"shadow colour and blur", nullptr, 0, ui::Color::black(), 8, true},
      {"shadow colour without blur or stroke", nullptr, 0, ui::Color::black(), 0, false},
      {"blur without any colour", nullptr, 0, nullptr, 8, false},
      // The rectangle is cut out again, and a stroke alone casts no shadow.
      {"stroke only", ui::Color::red(), 2, nullptr, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QBAlertViewShadowView view;
    view.setFrame(ui::Rect(0, 0, 100, 60));
    view.cornerRadius = 6;
    view.strokeColor = c.stroke;
    view.strokeWidth = c.strokeWidth;
    view.shadowColor = c.shadow;
    view.shadowBlur = c.blur;
    // Not opaque and at scale 1: a pixel that nothing draws on keeps an alpha of 0, and one pixel
    // is one point, so the coordinates below are those of the view.
    ui::GraphicsContext::beginImageContext(ui::Size(100, 60), false, 1);
    view.drawRect(view.bounds());
    // Taken before the context ends, since the image is read from the current context.
    auto image = ui::GraphicsContext::imageFromCurrentContext();
    ui::GraphicsContext::endImageContext();
    ASSERT_TRUE(image);
    const cg::Image& bitmap = *image->bitmap();
    // The middle of the 100 x 60 view. The shadow is kept out of the panel's area so that it does
    // not darken a translucent panel from behind.
    EXPECT_EQ(bitmap.pixel(50, 30).a, 0) << "the panel's own area stays clear";
    // This sample is 5 points in from the left edge and the next is 4 down from the top, both
    // within the blur of 8. Only the presence of a shadow is checked, as its exact strength
    // depends on the blur.
    EXPECT_EQ(bitmap.pixel(5, 30).a > 0, c.drawsShadow) << "beside the panel";
    EXPECT_EQ(bitmap.pixel(50, 4).a > 0, c.drawsShadow) << "above the panel";
  }
}

TEST_F(AlertPartsTest, PanelShadowViewTakesTheLayerValuesAndSurroundsThePanel) {
  auto alert = QBAlertView::alertViewWithTitle("Title", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
  alert->layerShadowColor = ui::Color::black();
  alert->layerShadowRadius = 10;
  alert->layerBorderWidth = 1;
  alert->show();
  auto shadow = alert->shadowView();
  ASSERT_TRUE(shadow);
  EXPECT_EQ(shadow->shadowBlur, 10);
  EXPECT_EQ(shadow->strokeWidth, 1);
  // The test does not set a corner radius, so this is the alert's default, passed on so that the
  // shadow follows the panel's corners.
  EXPECT_EQ(shadow->cornerRadius, 12);
  // The view reaches beyond the panel on every side, so it must let touches there through to what
  // lies behind it.
  EXPECT_FALSE(shadow->isUserInteractionEnabled());
  ui::Rect panel = alert->scrollView()->frame();
  // The margin is the shadow's radius and the border together, 10 + 1 = 11 on each side, which
  // makes the frame 22 points larger in both directions.
  EXPECT_EQ(shadow->frame(), ui::Rect(panel.minX() - 11, panel.minY() - 11, panel.width() + 22, panel.height() + 22));
  alert->dismiss();
}

TEST_F(AlertPartsTest, TextFieldTextKeepsClearOfItsSideViews) {
  auto alert = QBAlertView::alertViewWithTextFieldsAndTitle(
      "Sign in", "", 3,
      [](ui::TextField& field, uint64_t i) {
        if (i == 1) field.setClearButtonMode(ui::TextFieldViewMode::Never);
        if (i == 2) {
          field.setLeftView(std::make_shared<ui::View>(ui::Rect(0, 0, 30, 44)));
          field.setRightView(std::make_shared<ui::View>(ui::Rect(0, 0, 25, 44)));
        }
      },
      {"OK"}, "", "");
  alert->show();
  const ui::Rect bounds(0, 0, 280, 44);
  // The text keeps 10 points from each side: 280 - 20 = 260. The clear button takes 20 more, hence
  // 240. With side views the text runs from 30 + 10 = 40 to 280 - 25 - 10 = 245, which is 205
  // wide.
  const ui::Rect expected[] = {
      ui::Rect(10, 0, 240, 44),  // the clear button always shows (the alert's default)
      ui::Rect(10, 0, 260, 44),
      ui::Rect(40, 0, 205, 44),
  };
  ASSERT_EQ(alert->textFieldsArray().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto field = std::dynamic_pointer_cast<QBAlertViewTextField>(alert->textFieldsArray()[i]);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->textRectForBounds(bounds), expected[i]);
    // The same rectangle while editing, so the text does not shift when the field gains or loses
    // the keyboard.
    EXPECT_EQ(field->editingRectForBounds(bounds), expected[i]);
  }
  alert->dismiss();
}

}  // namespace
