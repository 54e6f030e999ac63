// Alert view geometry: panel width and place for alerts and action sheets
// on a phone (390 x 844) and a pad (820 x 1180), the separate cancel
// button, the keyboard lifting an alert, and the scroll view's settings.
#include <gtest/gtest.h>

#include <optional>

#include "Libraries/UIComponents/QBAlertView.h"
#include "Libraries/UIComponents/QBAlertViewButton.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UIKit/GeometryValue.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/TextField.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/ScrollView.h"
#include "Platform/UIKit/TableView.h"
#include "Platform/UIKit/VisualEffectView.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

// The style and fromBottom are what a case sets up; the width, the height of a button and
// separateCancel are what it expects. separateCancel means that the cancel button stands apart,
// below the panel.
struct LayoutCase {
  const char* name;
  QBAlertViewStyle style;
  bool fromBottom;
  double width;
  double buttonsHeight;
  bool separateCancel;
};

// Shows each case and checks the panel against the screen of `screen`.
void checkCases(const std::vector<LayoutCase>& cases, ui::Size screen) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One other button and a cancel button in each case, so cases differ only in their style and
    // fromBottom.
    auto alert = QBAlertView::alertViewWithTitle("Title", "", c.style, {"OK"}, "Cancel", "");
    // Set before show(), so that the first layout already uses it.
    alert->padShowsActionSheetFromBottom = c.fromBottom;
    alert->show();
    EXPECT_EQ(alert->width(), c.width);
    EXPECT_EQ(alert->buttonsHeight(), c.buttonsHeight);
    ui::Rect panel = alert->scrollView()->frame();
    EXPECT_DOUBLE_EQ(panel.width(), c.width);
    // Centred across the screen: a 280-point panel on a 390-point phone starts at x 55.
    EXPECT_DOUBLE_EQ(panel.minX(), (screen.width - c.width) / 2);
    double content = alert->scrollView()->contentSize().height;
    // The short content fits the screen, so the panel is exactly as high as its content and has
    // nothing to scroll.
    EXPECT_DOUBLE_EQ(panel.height(), content);
    // 500 points divides the two screens used here, 390 and 820 wide. An alert is centred on both;
    // an action sheet is centred only on the wide one, and only when it was not asked to come from
    // the bottom.
    if (c.style == QBAlertViewStyle::Alert || (!c.fromBottom && screen.width > 500)) {
      EXPECT_DOUBLE_EQ(panel.midY(), screen.height / 2);
    } else {
      // A separate cancel button takes its own height and a gap of 8 below the panel. On the phone
      // that is 56 + 8 = 64, so the panel ends at 844 - 8 - 64 = 772 and the button runs from 780
      // to 836.
      double below = c.separateCancel ? c.buttonsHeight + 8 : 0;
      EXPECT_DOUBLE_EQ(panel.maxY(), screen.height - 8 - below);
    }
    // Checked only where a separate button is expected; for the other cases nothing is said here
    // about where the cancel button lies.
    if (c.separateCancel) {
      ASSERT_TRUE(alert->cancelButton());
      EXPECT_EQ(alert->cancelButton()->frame(),
                ui::Rect((screen.width - c.width) / 2, screen.height - 8 - c.buttonsHeight, c.width,
                         c.buttonsHeight));
      // Being outside the scroll view, the button keeps its place however the panel's content
      // scrolls.
      EXPECT_FALSE(alert->cancelButton()->isDescendantOf(alert->scrollView().get()));
    }
    // Each case takes its alert down, so the next one is laid out without an older alert still up.
    alert->dismiss();
  }
}

class PhoneLayoutTest : public ui::testing::InterfaceTest {
 protected:
  // The alert is shown over an application window, so one with a plain controller is put up first.
  // Without an idiom given, the fixture's screen is the phone's.
  PhoneLayoutTest() { show(std::make_shared<ui::ViewController>()); }
};

class PadLayoutTest : public ui::testing::InterfaceTest {
 protected:
  // The idiom goes to the base constructor, so the pad is in place before show() creates the
  // window.
  PadLayoutTest() : InterfaceTest(ns::UserInterfaceIdiom::Pad) { show(std::make_shared<ui::ViewController>()); }
};

TEST_F(PhoneLayoutTest, AlertIsCentredAndActionSheetSitsAboveItsCancelButton) {
  // The alert has a fixed width of 280, while the sheet follows the screen and leaves 8 points on
  // either side: 390 - 16 = 374.
  checkCases({{"alert", QBAlertViewStyle::Alert, false, 280, 44, false},
              {"action sheet", QBAlertViewStyle::ActionSheet, false, 390 - 16, 56, true}},
             ui::Size(390, 844));
}

TEST_F(PadLayoutTest, ActionSheetIsCentredUnlessAskedToComeFromTheBottom) {
  // The centred sheet takes the alert's 280-point width but keeps the 56-point buttons of its own
  // style. Coming from the bottom it is 388 wide, starting at x (820 - 388) / 2 = 216, and its
  // cancel button stands apart.
  checkCases({{"alert", QBAlertViewStyle::Alert, false, 280, 44, false},
              {"centred action sheet", QBAlertViewStyle::ActionSheet, false, 280, 56, false},
              {"action sheet from the bottom", QBAlertViewStyle::ActionSheet, true, 388, 56, true}},
             ui::Size(820, 1180));
}

TEST_F(PhoneLayoutTest, KeyboardLiftsTheAlertByHalfItsHeight) {
  auto alert = QBAlertView::alertViewWithTitle("Title", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
  alert->show();
  // With no keyboard the centre is that of the screen: 844 / 2 = 422.
  EXPECT_DOUBLE_EQ(alert->scrollView()->frame().midY(), 422);
  ns::NotificationCenter::defaultCenter().post(
      ui::kKeyboardWillShowNotification, nullptr,
      {{ui::kKeyboardFrameEndUserInfoKey, ui::valueWithRect(ui::Rect(0, 544, 390, 300))},
       {ui::kKeyboardAnimationDurationUserInfoKey, 0.25}});
  EXPECT_EQ(alert->keyboardHeight(), 300);
  // Rising by half the keyboard's height centres the panel in what remains visible: 544 points are
  // left above the keyboard, and 422 - 150 = 272 is their middle.
  EXPECT_DOUBLE_EQ(alert->scrollView()->frame().midY(), 422 - 150);
  // The end frame for hiding lies below the screen but is still 300 high, so the height must
  // become 0 because of the notification's kind, not by reading the frame.
  ns::NotificationCenter::defaultCenter().post(
      ui::kKeyboardWillHideNotification, nullptr,
      {{ui::kKeyboardFrameEndUserInfoKey, ui::valueWithRect(ui::Rect(0, 844, 390, 300))},
       {ui::kKeyboardAnimationDurationUserInfoKey, 0.25}});
  EXPECT_EQ(alert->keyboardHeight(), 0);
  EXPECT_DOUBLE_EQ(alert->scrollView()->frame().midY(), 422);
  alert->dismiss();
}

// The platform's own keyboard: a text-field alert's first field takes it
// (291 points high) and the panel rises by half; when the field gives it
// up the keyboard ends with a frame of height 0, and the panel comes back
// down to the centre.
TEST_F(PhoneLayoutTest, PanelComesBackDownWhenThePlatformsKeyboardGoes) {
  auto alert = QBAlertView::alertViewWithTextFieldsAndTitle("Title", "", 1, nullptr, {"OK"}, "Cancel", "");
  alert->show();
  ASSERT_EQ(alert->textFieldsArray().size(), 1u);
  // show() itself hands the first field the keyboard. This is asserted because the heights below
  // mean nothing if the keyboard did not come up.
  ASSERT_TRUE(alert->textFieldsArray()[0]->isFirstResponder());
  ASSERT_TRUE(ui::Keyboard::shared().isVisible());
  EXPECT_EQ(alert->keyboardHeight(), 291);
  // Half of 291 is 145.5, so the centre lands on a half point, 276.5, and is not rounded.
  EXPECT_DOUBLE_EQ(alert->scrollView()->frame().midY(), 422 - 145.5);
  alert->textFieldsArray()[0]->resignFirstResponder();
  ASSERT_FALSE(ui::Keyboard::shared().isVisible());
  EXPECT_EQ(alert->keyboardHeight(), 0);
  EXPECT_DOUBLE_EQ(alert->scrollView()->frame().midY(), 422);
  alert->dismiss();
}

TEST_F(PhoneLayoutTest, TallContentKeepsTheAvailableHeight) {
  // Twenty buttons at 44 points come to 880, more than the 844-point screen before the title is
  // even counted.
  auto alert = QBAlertView::alertViewWithTitle("Title", "", QBAlertViewStyle::Alert,
                                               {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12",
                                                "13", "14", "15", "16", "17", "18", "19", "20"},
                                               "", "");
  alert->show();
  // 844 less twice offsetVertical; the screen is wide enough (390 >= 280 +
  // 2 x 44) to tap the cover beside the panel, so no room is kept above.
  EXPECT_DOUBLE_EQ(alert->scrollView()->frame().height(), 844 - 16);
  // The panel was capped, not the content: the rest is reached by scrolling.
  EXPECT_GT(alert->scrollView()->contentSize().height, 844);
  alert->dismiss();
}

// On a screen too narrow to tap the cover beside the panel (less than
// its 280 points and two button heights of 44), an alert that a tap
// outside closes, and that has no cancel button to close it by, keeps
// room for a tap above and below it: two button heights.
TEST_F(PhoneLayoutTest, NarrowScreenKeepsRoomToTapTheCoverWhenNothingElseCancels) {
  struct Case {
    const char* name;
    double screenWidth;
    bool cancelOnTouch;
    const char* cancelTitle;
    double height;
  };
  // The limit is 280 + 2 x 44 = 368 points. At 300 the first case gives up 88 points, 844 - 16 -
  // 88 = 740, while a cancel button or a cover that ignores taps keeps the full 828. The last case
  // sits exactly on the limit, which counts as wide enough.
  const Case cases[] = {
      {"narrow, closes on a tap outside", 300, true, "", 844 - 16 - 2 * 44},
      {"narrow, with a cancel button", 300, true, "Cancel", 844 - 16},
      {"narrow, a tap outside does nothing", 300, false, "", 844 - 16},
      {"wide enough to tap beside it", 280 + 2 * 44, true, "", 844 - 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> titles;
    for (int i = 1; i <= 20; ++i) titles.push_back(std::to_string(i));
    auto alert = QBAlertView::alertViewWithTitle("Title", "", QBAlertViewStyle::Alert, titles, c.cancelTitle, "");
    alert->setCancelOnTouch(c.cancelOnTouch);
    alert->show();
    // The screen stays 390 wide; only the size handed to the layout changes. It comes after
    // show(), whose own layout would otherwise replace this one.
    alert->layoutValidateWithSize(ui::Size(c.screenWidth, 844));
    // The heights below are the upper limit, which shows only when the content is taller than the
    // space.
    ASSERT_GT(alert->scrollView()->contentSize().height, 844);
    EXPECT_DOUBLE_EQ(alert->scrollView()->frame().height(), c.height);
    // The room is shared evenly: a 740-point panel leaves 104, so 52 above and 52 below, a button
    // height of 44 and the usual 8.
    EXPECT_DOUBLE_EQ(alert->scrollView()->frame().midY(), 422);
    alert->dismiss();
  }
}

TEST_F(PhoneLayoutTest, ContentStacksByTheInnerMarginOfItsStyle) {
  // Title, message, a 100-point custom view, then a separator and the row.
  struct Case {
    const char* name;
    QBAlertViewStyle style;
    double margin;         // innerMarginHeight
    double messageOffset;  // from the title's bottom to the message's top
    double buttonsHeight;
  };
  const Case cases[] = {
      {"alert", QBAlertViewStyle::Alert, 16, 8, 44},
      {"action sheet", QBAlertViewStyle::ActionSheet, 12, 6 - 4, 56},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Narrower than the panel, so that centring it across the width can be told from stretching
    // it.
    auto inner = std::make_shared<ui::View>(ui::Rect(0, 0, 120, 100));
    auto alert = QBAlertView::alertViewWithViewAndTitle("Title", "Message", c.style, inner, {"OK"}, "", "");
    alert->show();
    const double W = alert->width();
    ui::Rect title = alert->titleLabel()->frame(), message = alert->messageLabel()->frame();
    // The labels are inset 10 points on each side, whatever the style: 260 points of text width in
    // a 280-point alert.
    EXPECT_EQ(title.minX(), 10);
    EXPECT_EQ(title.minY(), c.margin);
    EXPECT_EQ(title.width(), W - 20);
    // Text heights depend on the font, so the positions below are measured from the frames before
    // them, not written as fixed numbers.
    EXPECT_GT(title.height(), 0);
    EXPECT_DOUBLE_EQ(message.minY(), title.maxY() + c.messageOffset);
    EXPECT_EQ(message.width(), W - 20);
    ui::Rect container = alert->innerContainerView()->frame();
    // The container spans the whole panel and takes its height from the custom view; the 120-point
    // view is then centred within it, at x 80 in a 280-point alert.
    EXPECT_EQ(container, ui::Rect(0, message.maxY() + c.margin, W, 100));
    EXPECT_EQ(inner->frame(), ui::Rect((W - 120) / 2, 0, 120, 100)) << "centred at its own size";
    ui::Rect ok = alert->firstButton()->frame();
    // One separator (0.5 on this screen) a margin below the content.
    EXPECT_DOUBLE_EQ(ok.minY(), container.maxY() + c.margin + 0.5);
    EXPECT_EQ(ok.height(), c.buttonsHeight);
    EXPECT_EQ(ok.width(), W);
    // The content ends with the last button and has no margin below it, unlike an alert without
    // buttons.
    EXPECT_DOUBLE_EQ(alert->scrollView()->contentSize().height, ok.maxY());
    alert->dismiss();
  }
}

TEST_F(PhoneLayoutTest, NoButtonsLeaveAMarginBelowAndTheTableFollowsItsRows) {
  auto bare = QBAlertView::alertViewWithTitle("Title", "", QBAlertViewStyle::Alert, {}, "", "");
  bare->show();
  // With no row of buttons to close the panel, the inner margin of 16 that stands above the title
  // is repeated below it.
  EXPECT_DOUBLE_EQ(bare->scrollView()->contentSize().height, bare->titleLabel()->frame().maxY() + 16);
  bare->dismiss();

  // Four titles are shown as rows of a table, so the geometry is read from tableView() instead of
  // from single buttons.
  auto table = QBAlertView::alertViewWithTitle("Title", "", QBAlertViewStyle::Alert, {"A", "B", "C", "D"}, "", "");
  table->show();
  ui::Rect frame = table->tableView()->frame();
  EXPECT_DOUBLE_EQ(frame.minY(), table->titleLabel()->frame().maxY() + 16);
  // A separator as header, then four rows of the buttons' height.
  EXPECT_DOUBLE_EQ(frame.height(), 0.5 + 4 * 44);
  EXPECT_EQ(frame.width(), 280);
  // Like a row of buttons, the table closes the content without a margin below it.
  EXPECT_DOUBLE_EQ(table->scrollView()->contentSize().height, frame.maxY());
  table->dismiss();
}

TEST_F(PhoneLayoutTest, KeyboardFrameChangeWithoutAnimationOnlyNotesTheHeight) {
  struct Case {
    const char* name;
    std::optional<double> duration;
    double keyboardHeight;
  };
  // Without animation the height is noted but the panel stays put. The animated change must leave
  // the height at 0, since it is left to the will-show and will-hide notifications, neither of
  // which is posted here.
  const Case cases[] = {
      {"no animation", 0.0, 260},
      {"no duration given", std::nullopt, 260},
      // The will-show and will-hide path handles an animated change.
      {"animated", 0.25, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto alert = QBAlertView::alertViewWithTitle("Title", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
    alert->show();
    ns::Dictionary info{{ui::kKeyboardFrameEndUserInfoKey, ui::valueWithRect(ui::Rect(0, 584, 390, 260))}};
    // A missing duration leaves the key out altogether, which must be taken the same way as a
    // duration of 0.
    if (c.duration) info.set(ui::kKeyboardAnimationDurationUserInfoKey, ns::Value(*c.duration));
    ns::NotificationCenter::defaultCenter().post(ui::kKeyboardWillChangeFrameNotification, nullptr, info);
    EXPECT_EQ(alert->keyboardHeight(), c.keyboardHeight);
    EXPECT_DOUBLE_EQ(alert->scrollView()->frame().midY(), 422) << "not placed again";
    alert->dismiss();
  }
}

TEST_F(PhoneLayoutTest, ScrollViewTakesTheIndicatorSettingsAndNeverBounces) {
  struct Case {
    const char* name;
    std::optional<int64_t> indicatorStyle;
    std::optional<bool> showsIndicator;
    ui::ScrollViewIndicatorStyle style;
    bool shows;
  };
  // An empty optional leaves the alert's own default alone, which is black and hidden. The style
  // is set as a number: 2 comes out as White and 0 as Default, so 0 must not be taken for "not
  // set".
  const Case cases[] = {
      {"the defaults", std::nullopt, std::nullopt, ui::ScrollViewIndicatorStyle::Black, false},
      {"white, shown", 2, true, ui::ScrollViewIndicatorStyle::White, true},
      {"the platform's default style", 0, std::nullopt, ui::ScrollViewIndicatorStyle::Default, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto alert = QBAlertView::alertViewWithTitle("Title", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
    // The alert's properties are set before show(); the scroll view is read only afterwards.
    if (c.indicatorStyle) alert->indicatorStyle = *c.indicatorStyle;
    if (c.showsIndicator) alert->showsVerticalScrollIndicator = *c.showsIndicator;
    alert->show();
    const ui::ScrollView& scroll = *alert->scrollView();
    EXPECT_EQ(scroll.indicatorStyle(), c.style);
    EXPECT_EQ(scroll.showsVerticalScrollIndicator(), c.shows);
    EXPECT_FALSE(scroll.bounces());
    EXPECT_FALSE(scroll.alwaysBounceVertical());
    alert->dismiss();
  }
}

TEST_F(PhoneLayoutTest, SeparateCancelButtonIsBorderedLikeThePanel) {
  auto sheet = QBAlertView::alertViewWithTitle("Title", "", QBAlertViewStyle::ActionSheet, {"OK"}, "Cancel", "");
  sheet->layerBorderWidth = 2;
  sheet->layerBorderColor = ui::Color::red();
  sheet->show();
  // Asserted because the loop below dereferences this view; it is there for a sheet with a
  // separate cancel button.
  ASSERT_TRUE(sheet->blurCancelView());
  for (const ui::VisualEffectView* blur : {sheet->blurView().get(), sheet->blurCancelView().get()}) {
    EXPECT_EQ(blur->layer().borderWidth(), 2);
    ASSERT_TRUE(blur->layer().borderColor());
    EXPECT_TRUE(blur->layer().borderColor()->isEqual(*ui::Color::red()));
  }
  // The border lies outside the button: the blur view is 2 points larger all round.
  ui::Rect button = sheet->cancelButton()->frame();
  // The border of 2 is added on each side, so a 374 x 56 button has a blur view of 378 x 60.
  EXPECT_EQ(sheet->blurCancelView()->frame(),
            ui::Rect(button.minX() - 2, button.minY() - 2, button.width() + 4, button.height() + 4));
  sheet->dismiss();
}

}  // namespace
