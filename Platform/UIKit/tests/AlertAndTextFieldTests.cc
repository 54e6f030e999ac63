/*
 * Drives alerts, action sheets and a text field as a user would and checks the outcome as rendered
 * text, as rectangles and as pixels of a captured picture. The phone fixture has an empty root
 * controller on screen before each test, while the pad tests show their own. Animated
 * presentations are followed by Input::settle() before anything is checked; the others are
 * examined at once. Tests about single buttons find them by title with actionButton, which relies
 * on the panel being the first subview of the alert's view.
 */
#include <gtest/gtest.h>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Graphics/testing/Pictures.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/GeometryValue.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/PopoverPresentationController.h"
#include "Platform/UIKit/ScreenPicture.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/TextField.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using Strings = std::vector<std::string>;

class AlertTest : public testing::InterfaceTest {
 protected:
  std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
  // The base is constructed first and the members next, so the clock, the application and the root
  // controller are ready when show() runs.
  AlertTest() { show(root); }
};

TEST_F(AlertTest, HandlerRunsAfterTheButtonIsTappedAndTheAlertIsGone) {
  auto alert = AlertController::make("New Folder", "Enter a name for this folder.", AlertControllerStyle::Alert);
  Strings log;
  alert->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel, [&](AlertAction&) { log.push_back("cancel"); }));
  // The lambda takes alert by reference, so the action does not own the alert it belongs to and no
  // ownership cycle comes about. Both alert and log outlive the tap that runs it.
  alert->addAction(AlertAction::make("Save", AlertActionStyle::Default, [&](AlertAction&) {
    log.push_back("save " + alert->textFields()[0]->text());
    // By now the alert is no longer presented.
    log.push_back(root->presentedViewController() ? "still presented" : "gone");
  }));
  alert->addTextField([](TextField& field) {
    field.setPlaceholder("Name");
    field.setClearButtonMode(TextFieldViewMode::Always);
  });
  root->presentViewController(alert, true);
  // The presentation is animated, so the virtual clock has to pass its end before the screen is
  // read.
  Input::settle();
  EXPECT_EQ(ScreenText::render(),
            "Window (key)\n"
            "  Presented AlertController:\n"
            "    Alert \"New Folder\"\n"
            "      \"Enter a name for this folder.\"\n"
            "      TextField [Name] \"\" (editing)\n"
            "      [Cancel]\n"
            "      [Save]\n");

  // The field has the keyboard as soon as the alert is up.
  EXPECT_TRUE(alert->textFields()[0]->isFirstResponder());
  ASSERT_TRUE(Input::type("Work"));
  EXPECT_TRUE(alert->textFields()[0]->showsClearButton());
  ASSERT_TRUE(Input::tap("Save")) << Input::lastFailure();
  // Nothing settles between the tap and this check, so the tap itself has to carry the dismissal
  // through to the handler. The entry "gone" shows that root had already let go of the alert by
  // then.
  EXPECT_EQ(log, (Strings{"save Work", "gone"}));
  EXPECT_EQ(ScreenText::render(), "Window (key)\n");
}

TEST_F(AlertTest, PlatformRulesAreEnforced) {
  auto alert = AlertController::make("T", "", AlertControllerStyle::Alert);
  alert->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
  // An alert takes a single action of Cancel style; the second throws although its title differs,
  // so it is the style that counts.
  EXPECT_THROW(alert->addAction(AlertAction::make("Close", AlertActionStyle::Cancel)), ns::Exception);
  auto sheet = AlertController::make("T", "", AlertControllerStyle::ActionSheet);
  // Text fields belong to the Alert style, and a sheet refuses one when it is added, not when it
  // is presented.
  EXPECT_THROW(sheet->addTextField(), ns::Exception);

  // A disabled action's button does not take taps until enabled.
  int ok = 0;
  auto action = AlertAction::make("OK", AlertActionStyle::Default, [&](AlertAction&) { ++ok; });
  action->setEnabled(false);
  alert->addAction(action);
  root->presentViewController(alert, false);
  EXPECT_FALSE(Input::tap("OK"));
  // The alert is already on screen, so its button has to follow the action's present state and not
  // the one it had when added. The final count of 1 shows that the refused tap did not run the
  // handler.
  action->setEnabled(true);
  EXPECT_TRUE(Input::tap("OK"));
  EXPECT_EQ(ok, 1);
}

TEST_F(AlertTest, SheetsPutCancelLastAndDestructiveStyled) {
  auto sheet = AlertController::make("3 notes in folder \"Work\" will also be deleted", "Are you sure?",
                                     AlertControllerStyle::ActionSheet);
  // Cancel is added first, so finding [Delete] above [Cancel] in the rendering shows that the
  // sheet reorders its actions.
  sheet->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
  sheet->addAction(AlertAction::make("Delete", AlertActionStyle::Destructive));
  root->presentViewController(sheet, false);
  std::string screen = ScreenText::render();
  EXPECT_NE(screen.find("ActionSheet \"3 notes in folder \"Work\" will also be deleted\"\n"
                        "      \"Are you sure?\"\n"
                        "      [Delete]\n"
                        "      [Cancel]\n"),
            std::string::npos)
      << screen;
}

// The button of an action, by its title, on the alert's panel.
std::shared_ptr<Button> actionButton(AlertController& alert, const std::string& title) {
  // Looks only at the direct children of the panel, the first subview. Children that are not
  // buttons fail the cast and are passed over, and a title without a button gives null, which
  // callers have to check.
  for (const auto& v : alert.view()->subviews()[0]->subviews()) {
    auto button = std::dynamic_pointer_cast<Button>(v);
    if (button && button->titleLabel().text() == title) return button;
  }
  return nullptr;
}

// The action the alert leans to is in bold: the preferred one, else Cancel.
TEST_F(AlertTest, ThePreferredActionElseTheCancelIsInBold) {
  auto alert = AlertController::make("New Folder", "Enter a name for this folder.", AlertControllerStyle::Alert);
  alert->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
  auto save = AlertAction::make("Save", AlertActionStyle::Default);
  alert->addAction(save);
  root->presentViewController(alert, false);
  // Looks the button up afresh on each call, so the answer holds even if a change to the alert
  // replaces its buttons. A title without a button gives false.
  auto bold = [&](const std::string& title) {
    auto button = actionButton(*alert, title);
    return button && button->titleLabel().font()->isBold();
  };
  EXPECT_TRUE(bold("Cancel"));
  EXPECT_FALSE(bold("Save"));
  // Set while the alert is up: the bold has to move from Cancel to Save at once, with no new
  // presentation.
  alert->setPreferredAction(save);
  EXPECT_TRUE(bold("Save"));
  EXPECT_FALSE(bold("Cancel"));

  // Cancel added last is the one in bold all the same; without a Cancel
  // nothing is.
  auto later = AlertController::make("Discard changes?", "", AlertControllerStyle::Alert);
  later->addAction(AlertAction::make("Discard", AlertActionStyle::Destructive));
  later->addAction(AlertAction::make("Keep", AlertActionStyle::Default));
  // The first alert goes before the second comes, so root has one presented controller at a time.
  // Neither step is animated, so no settling is needed.
  root->dismissViewController(false);
  root->presentViewController(later, false);
  auto boldIn = [&](const std::string& title) {
    auto button = actionButton(*later, title);
    return button && button->titleLabel().font()->isBold();
  };
  EXPECT_FALSE(boldIn("Discard"));
  EXPECT_FALSE(boldIn("Keep"));
  // Also added to an alert already on screen. Being last of three, it can only be chosen by its
  // style, not by its position.
  later->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
  EXPECT_TRUE(boldIn("Cancel"));
  EXPECT_FALSE(boldIn("Discard"));
  EXPECT_FALSE(boldIn("Keep"));
}

// On a phone a sheet's Cancel stands apart, in a rounded group of its own
// below the others, the dimmed screen showing between them.
TEST_F(AlertTest, APhoneSheetStandsItsCancelApart) {
  // A white screen gives the dimming a known ground: the gap has to read below 215 in red, while a
  // group reads 247 give or take 2.
  root->view()->setBackgroundColor(Color::white());
  auto sheet = AlertController::make("Delete this note?", "Shopping", AlertControllerStyle::ActionSheet);
  sheet->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
  sheet->addAction(AlertAction::make("Delete Note", AlertActionStyle::Destructive));
  root->presentViewController(sheet, false);
  auto cancel = actionButton(*sheet, "Cancel");
  auto remove = actionButton(*sheet, "Delete Note");
  ASSERT_TRUE(cancel && remove);
  // With a null target both rectangles come out in one shared space, the same one the picture is
  // sampled in below.
  Rect cancelShown = cancel->convertRectTo(cancel->bounds(), nullptr);
  Rect removeShown = remove->convertRectTo(remove->bounds(), nullptr);
  EXPECT_GE(cancelShown.minY() - removeShown.maxY(), 8);
  auto picture = ScreenPicture::capture();
  // The gap is at least 8 points, so 4 points above Cancel's top edge lies inside it, and 4 points
  // below the edge lies inside Cancel's own group.
  cg::Pixel gap = cg::testing::pixelAt(*picture, cancelShown.midX(), cancelShown.minY() - 4);
  cg::Pixel group = cg::testing::pixelAt(*picture, cancelShown.midX(), cancelShown.minY() + 4);
  EXPECT_LT(gap.r, 215) << "the dimmed screen between the groups";
  EXPECT_NEAR(group.r, 247, 2) << "the cancel group";
}

// The groups of a phone sheet to their edges: the actions above Cancel lie
// together in one group from the panel's first pixel, with a hairline
// between them; Cancel's group starts 8 points below, with no hairline
// over it. An alert stacking its actions keeps Cancel with the others.
TEST_F(AlertTest, APhoneSheetsGroupsReachTheirEdgesAndOnlyASheetHasTwo) {
  root->view()->setBackgroundColor(Color::white());
  auto sheet = AlertController::make("", "", AlertControllerStyle::ActionSheet);
  sheet->addAction(AlertAction::make("Share", AlertActionStyle::Default));
  sheet->addAction(AlertAction::make("Delete Note", AlertActionStyle::Destructive));
  sheet->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
  root->presentViewController(sheet, false);
  auto share = actionButton(*sheet, "Share");
  auto remove = actionButton(*sheet, "Delete Note");
  auto cancel = actionButton(*sheet, "Cancel");
  ASSERT_TRUE(share && remove && cancel);
  // Gives a button's rectangle in the space shared by the panel and the picture; it is used for
  // the alert at the end of the test as well.
  auto shown = [](const std::shared_ptr<Button>& b) { return b->convertRectTo(b->bounds(), nullptr); };
  const Rect shareShown = shown(share), removeShown = shown(remove), cancelShown = shown(cancel);
  const Rect panel = cancel->superview()->convertRectTo(cancel->superview()->bounds(), nullptr);
  // Touching edges mean there is no space at all between the two, so the hairline tested below has
  // to be drawn within a button's rows and not in a gap.
  EXPECT_DOUBLE_EQ(removeShown.minY(), shareShown.maxY()) << "one group";
  EXPECT_DOUBLE_EQ(cancelShown.minY() - removeShown.maxY(), 8) << "the gap between the groups";

  auto picture = ScreenPicture::capture();
  // Pixels per point. The conversion below cuts fractions off: at a scale of 3, an edge at y = 100
  // is read in pixel row 300, the first one below the edge.
  const double s = picture->scale();
  // The first pixel of a point, not its centre: the groups' edges.
  auto edge = [&](double x, double y) { return picture->pixel(int(x * s), int(y * s)); };
  // The channel is widened to int so that the difference may be negative. Values from 245 to 249
  // pass, which leaves room for rounding but not for a hairline or the dimmed screen.
  auto isGroup = [](cg::Pixel p) { return std::abs(int(p.r) - 247) <= 2; };
  // The edges are sampled away from the rounded corners: the left ones at a button's mid height,
  // the top ones 60 points right of the middle.
  EXPECT_TRUE(isGroup(edge(panel.minX(), removeShown.midY()))) << "the upper group's left edge";
  EXPECT_TRUE(isGroup(edge(panel.midX() + 60, panel.minY()))) << "the upper group's top edge";
  EXPECT_TRUE(isGroup(edge(panel.minX(), cancelShown.midY()))) << "the cancel group's left edge";
  EXPECT_TRUE(isGroup(edge(panel.midX() + 60, cancelShown.minY()))) << "no hairline over Cancel";
  // The hairline lies in the first pixel row of Delete Note, where it meets Share. The same probe
  // on Cancel's top row, just above, has to find the plain group.
  EXPECT_FALSE(isGroup(edge(panel.midX() + 60, removeShown.minY()))) << "a hairline between the actions";
  EXPECT_TRUE(isGroup(cg::testing::pixelAt(*picture, removeShown.maxX() - 10, removeShown.midY())))
      << "the upper group behind its buttons";

  root->dismissViewController(false);
  Input::settle();
  // The three actions are stacked, so Cancel's top can be compared with the bottom of Delete; side
  // by side they would share a row.
  auto alert = AlertController::make("Keep this note?", "", AlertControllerStyle::Alert);
  alert->addAction(AlertAction::make("Keep", AlertActionStyle::Default));
  alert->addAction(AlertAction::make("Delete", AlertActionStyle::Destructive));
  alert->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
  root->presentViewController(alert, false);
  auto last = actionButton(*alert, "Delete");
  auto alertCancel = actionButton(*alert, "Cancel");
  ASSERT_TRUE(last && alertCancel);
  EXPECT_DOUBLE_EQ(shown(alertCancel).minY(), shown(last).maxY()) << "an alert's Cancel is not set apart";
}

// A sheet whose one action is Cancel has nothing to stand it apart from:
// it stays in one group with the title, right below it.
TEST_F(AlertTest, APhoneSheetWithOnlyCancelKeepsItInOneGroup) {
  root->view()->setBackgroundColor(Color::white());
  auto sheet = AlertController::make("Nothing to share yet", "", AlertControllerStyle::ActionSheet);
  sheet->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
  root->presentViewController(sheet, false);
  auto cancel = actionButton(*sheet, "Cancel");
  ASSERT_TRUE(cancel);
  Rect cancelShown = cancel->convertRectTo(cancel->bounds(), nullptr);
  Rect panel = cancel->superview()->convertRectTo(cancel->superview()->bounds(), nullptr);
  // Equal bottoms show that no margin or second group follows the button inside the panel.
  EXPECT_DOUBLE_EQ(panel.maxY(), cancelShown.maxY()) << "the panel ends with the button";
  auto picture = ScreenPicture::capture();
  // All three heights fall within the 8 points that would separate a Cancel group from the one
  // above, so a gap there would show up as dimmed pixels.
  for (double above : {2.0, 4.0, 7.0}) {
    cg::Pixel p = cg::testing::pixelAt(*picture, cancelShown.midX() + 60, cancelShown.minY() - above);
    EXPECT_NEAR(p.r, 247, 2) << above << " points above the button: the group, not the dimmed screen";
  }
}

// The escape gesture is the alert's Cancel, and only while a tap on it
// would do something: no Cancel, a disabled one, or an alert already going
// away leave the gesture to what lies behind.
TEST_F(AlertTest, EscapeTapsAnEnabledCancelOnce) {
  Strings log;
  auto plain = AlertController::make("Saved", "", AlertControllerStyle::Alert);
  plain->addAction(AlertAction::make("OK", AlertActionStyle::Default, [&](AlertAction&) { log.push_back("ok"); }));
  root->presentViewController(plain, false);
  Input::settle();
  // This alert has no Cancel, so the gesture is refused and the OK handler stays unrun; the tap
  // that follows is what dismisses the alert and logs "ok".
  EXPECT_FALSE(plain->accessibilityPerformEscape());
  ASSERT_TRUE(Input::tap("OK")) << Input::lastFailure();

  auto alert = AlertController::make("Discard changes?", "", AlertControllerStyle::Alert);
  alert->addAction(
      AlertAction::make("Discard", AlertActionStyle::Destructive, [&](AlertAction&) { log.push_back("discard"); }));
  auto cancel = AlertAction::make("Cancel", AlertActionStyle::Cancel, [&](AlertAction&) { log.push_back("cancel"); });
  cancel->setEnabled(false);
  alert->addAction(cancel);
  root->presentViewController(alert, true);
  Input::settle();
  EXPECT_FALSE(alert->accessibilityPerformEscape());
  Input::settle();
  // Settling first gives a wrongly started dismissal time to finish, so finding the alert still
  // presented means that the disabled Cancel started none.
  EXPECT_EQ(root->presentedViewController(), alert);

  cancel->setEnabled(true);
  // There is no settling between these two calls, so the second meets an alert whose dismissal is
  // still under way. The log then holds a single "cancel", which shows that the handler ran once.
  EXPECT_TRUE(alert->accessibilityPerformEscape());
  EXPECT_FALSE(alert->accessibilityPerformEscape()) << "already going away";
  Input::settle();
  EXPECT_EQ(log, (Strings{"ok", "cancel"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

// The idiom goes through the base to the temporary device. No root is shown here, so each test
// makes its own and calls show() before presenting.
class PadAlertTest : public testing::InterfaceTest {
 protected:
  PadAlertTest() : InterfaceTest(ns::UserInterfaceIdiom::Pad) {}
};

TEST_F(PadAlertTest, SheetsNeedAPopoverSourceOnAPad) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto sheet = AlertController::make("T", "", AlertControllerStyle::ActionSheet);
  sheet->addAction(AlertAction::make("Delete", AlertActionStyle::Destructive));
  // Without a source view a pad cannot place the sheet's popover, so presenting throws. The same
  // root and sheet are used again below, so the failed attempt must leave both fit to present.
  EXPECT_THROW(root->presentViewController(sheet, false), ns::Exception);
  sheet->popoverPresentationController()->setSourceView(root->view());
  sheet->popoverPresentationController()->setSourceRect(Rect(0, 0, 10, 10));
  EXPECT_NO_THROW(root->presentViewController(sheet, false));
}

// On a pad an alert is still shown over the whole screen, dimmed, with its
// panel in the middle; only an action sheet becomes a popover.
TEST_F(PadAlertTest, AnAlertOnAPadDimsTheScreenAroundItsPanel) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto alert = AlertController::make("Saved", "The note was saved.", AlertControllerStyle::Alert);
  alert->addAction(AlertAction::make("OK", AlertActionStyle::Default));
  root->presentViewController(alert, false);
  const Rect screen = window_->bounds();
  EXPECT_EQ(alert->view()->frame(), screen);
  // The checks for a colour and for exactly one subview are assertions, because the lines after
  // them dereference the one and index into the other.
  ASSERT_TRUE(alert->view()->backgroundColor());
  // The alert's view fills the window and dims it through its own background, at an alpha of 0.2;
  // the panel is its one subview.
  EXPECT_NEAR(alert->view()->backgroundColor()->alpha(), 0.2, 1e-9);
  ASSERT_EQ(alert->view()->subviews().size(), 1u);
  const Rect panel = alert->view()->subviews()[0]->frame();
  EXPECT_EQ(panel.width(), 270);
  EXPECT_DOUBLE_EQ(panel.midX(), screen.midX());
  EXPECT_DOUBLE_EQ(panel.midY(), screen.midY());
}

// A sheet's popover is its panel alone, as large as what it holds, with
// nothing dimmed around it; shown, it keeps its centre as it grows.
TEST_F(PadAlertTest, ASheetsPopoverIsAsLargeAsItsPanelAndKeepsItsCentreAsItGrows) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto sheet = AlertController::make("Insert", "", AlertControllerStyle::ActionSheet);
  sheet->addAction(AlertAction::make("Photo", AlertActionStyle::Default));
  sheet->popoverPresentationController()->setSourceView(root->view());
  sheet->popoverPresentationController()->setSourceRect(Rect(0, 0, 10, 10));
  root->presentViewController(sheet, false);
  const Rect shown = sheet->view()->frame();
  EXPECT_EQ(shown.size, sheet->preferredContentSize());
  EXPECT_EQ(shown.width(), 400);
  ASSERT_TRUE(sheet->view()->backgroundColor());
  // An alpha of zero means the sheet's view dims nothing. Its panel fills it to the bounds, so the
  // view's frame is the panel's size too.
  EXPECT_EQ(sheet->view()->backgroundColor()->alpha(), 0);
  ASSERT_EQ(sheet->view()->subviews().size(), 1u);
  EXPECT_EQ(sheet->view()->subviews()[0]->frame(), sheet->view()->bounds());

  // One more row of 57 points.
  sheet->addAction(AlertAction::make("Drawing", AlertActionStyle::Default));
  const Rect grown = sheet->view()->frame();
  // Half the width of 400 lies on each side of the old centre, and the added 57 points are shared
  // above and below. A sheet 100 high centred on y = 300 would go from a top of 250 to one of
  // 221.5, with a height of 157.
  EXPECT_EQ(grown, Rect(shown.midX() - 200, shown.midY() - (shown.height() + 57) / 2, 400, shown.height() + 57));
  EXPECT_EQ(grown.size, sheet->preferredContentSize());
  EXPECT_EQ(sheet->view()->subviews()[0]->frame(), sheet->view()->bounds());

  // A popover keeps its Cancel in the one panel, right under the others.
  sheet->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
  auto drawing = actionButton(*sheet, "Drawing"), cancel = actionButton(*sheet, "Cancel");
  ASSERT_TRUE(drawing && cancel);
  // Both buttons are children of the same panel, so their frames compare directly without
  // conversion.
  EXPECT_EQ(cancel->frame().minY(), drawing->frame().maxY());
}

class RefusingFieldDelegate : public TextFieldDelegate {
 public:
  Strings log;
  // Logs each proposed edit as location+length and the new text before judging it, so refused
  // edits appear too. Only a replacement that is exactly "!" is refused.
  bool shouldChangeCharacters(TextField&, ns::Range range, const std::string& text) override {
    log.push_back(std::to_string(range.location) + "+" + std::to_string(range.length) + " '" + text + "'");
    return text != "!";
  }
  // Giving up first responder here is what sends the keyboard away when Return is pressed.
  bool textFieldShouldReturn(TextField& field) override {
    log.push_back("return");
    field.resignFirstResponder();
    return false;
  }
};

TEST_F(AlertTest, TextFieldTypingAndTheKeyboardNotifications) {
  auto field = std::make_shared<TextField>(Rect(10, 100, 200, 30));
  field->setPlaceholder("Title");
  EXPECT_FALSE(field->becomeFirstResponder());  // not in a window yet
  auto delegate = std::make_shared<RefusingFieldDelegate>();
  field->setDelegate(delegate);
  root->view()->addSubview(field);

  Strings posted;
  Rect shownFrame;
  // The observers capture locals by reference and sit in the shared default centre, so the tokens
  // are kept to remove them before the test ends. Otherwise a later keyboard notification would
  // write to variables that are gone.
  std::vector<ns::NotificationCenter::TokenPtr> tokens;
  for (const char* name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                           kKeyboardWillHideNotification, kKeyboardDidHideNotification}) {
    tokens.push_back(ns::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, nullptr, [&](const ns::Notification& n) {
          posted.push_back(n.name());
          if (n.name() == kKeyboardWillShowNotification)
            shownFrame = rectValue(n.userInfo().find(kKeyboardFrameEndUserInfoKey));
        }));
  }
  // The field has no text yet, so the tap finds it by its placeholder.
  ASSERT_TRUE(Input::tap("Title"));
  EXPECT_TRUE(field->isFirstResponder());
  EXPECT_EQ(posted, (Strings{kKeyboardWillShowNotification, kKeyboardDidShowNotification}));
  // The phone's screen is 390 by 844 points and the keyboard 291 high along its bottom edge, so
  // its top is at y = 553.
  EXPECT_EQ(shownFrame, Rect(0, 844 - 291, 390, 291));

  Input::type("Hi");
  Input::type("!");   // refused by the delegate
  Input::type("😀");  // two UTF-16 units
  Input::deleteBackward();
  EXPECT_EQ(field->text(), "Hi");
  // Ranges count UTF-16 units. "Hi" goes in at 0 and moves the caret to 2; the refused "!" leaves
  // it there, so the emoji goes in at 2 as well. Deleting backward then takes both of its units,
  // 2+2, as one edit with empty text.
  EXPECT_EQ(delegate->log, (Strings{"0+0 'Hi'", "2+0 '!'", "2+0 '😀'", "2+2 ''"}));

  Input::pressReturn();
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_EQ(posted, (Strings{kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                             kKeyboardWillHideNotification, kKeyboardDidHideNotification}));
  EXPECT_FALSE(Input::type("more"));  // nothing has the keyboard
  for (auto& t : tokens) ns::NotificationCenter::defaultCenter().removeObserver(t);
}

}  // namespace
}  // namespace ui
