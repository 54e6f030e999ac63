// Alert view: button events through the input layer, the row and table
// layouts, per-button state, text fields, the cover and appearance rules
// and forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Libraries/UIComponents/QBAlertView.h"
#include "Libraries/UIComponents/QBAlertViewButton.h"
#include "Libraries/UIComponents/QBAlertViewCell.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/ProgressViews.h"
#include "Platform/UIKit/ScrollView.h"
#include "Platform/UIKit/TableView.h"
#include "Platform/UIKit/TextField.h"
#include "Platform/UIKit/TraitCollection.h"
#include "Platform/UIKit/VisualEffectView.h"
#include "Platform/UIKit/Window.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

using Strings = std::vector<std::string>;
using ui::Input;

// Records every callback an alert can make, in order.
class Recorder : public QBAlertViewDelegate {
 public:
  // One list takes the lines from three channels, told apart by the prefixes "delegate", "handler"
  // and "note", so a single comparison checks the order between channels as well as within each.
  Strings log;
  void alertViewWillShow(QBAlertView&) override { log.push_back("delegate willShow"); }
  void alertViewDidShow(QBAlertView&) override { log.push_back("delegate didShow"); }
  void alertViewWillDismiss(QBAlertView&) override { log.push_back("delegate willDismiss"); }
  void alertViewDidDismiss(QBAlertView&) override { log.push_back("delegate didDismiss"); }
  void clickedButtonAtIndex(QBAlertView&, uint64_t i, const std::string& t) override {
    log.push_back("delegate clicked " + std::to_string(i) + " " + t);
  }
  void alertViewCancelled(QBAlertView&) override { log.push_back("delegate cancelled"); }
  void alertViewDestructed(QBAlertView&) override { log.push_back("delegate destructed"); }
  void didDismissAfterClickedButtonAtIndex(QBAlertView&, uint64_t i, const std::string& t) override {
    log.push_back("delegate afterClicked " + std::to_string(i) + " " + t);
  }
  void alertViewDidDismissAfterCancelled(QBAlertView&) override { log.push_back("delegate afterCancelled"); }
  void alertViewDidDismissAfterDestructed(QBAlertView&) override { log.push_back("delegate afterDestructed"); }
  void dismissAnimationsForAlertView(QBAlertView&, double d) override {
    // std::to_string prints a double with six decimals, which is why a duration of 0.5 reads
    // "0.500000" in the expected lists.
    log.push_back("delegate dismissAnimations " + std::to_string(d));
  }

  // Hooks up the handlers and notifications but not the delegate; a test that wants "delegate"
  // lines must also call setDelegate. The closures keep a raw this, so the recorder has to be
  // alive whenever the alert calls back.
  void watch(QBAlertView& alert) {
    alert.actionHandler = [this](QBAlertView&, uint64_t i, const std::string& t) {
      log.push_back("handler action " + std::to_string(i) + " " + t);
    };
    alert.cancelHandler = [this](QBAlertView&) { log.push_back("handler cancel"); };
    alert.destructiveHandler = [this](QBAlertView&) { log.push_back("handler destructive"); };
    alert.willDismissHandler = [this](QBAlertView&) { log.push_back("handler willDismiss"); };
    alert.didDismissHandler = [this](QBAlertView&) { log.push_back("handler didDismiss"); };
    alert.didDismissAfterActionHandler = [this](QBAlertView&, uint64_t i, const std::string& t) {
      log.push_back("handler afterAction " + std::to_string(i) + " " + t);
    };
    alert.didDismissAfterCancelHandler = [this](QBAlertView&) { log.push_back("handler afterCancel"); };
    alert.didDismissAfterDestructiveHandler = [this](QBAlertView&) { log.push_back("handler afterDestructive"); };
    // The list starts at the button press: showing the alert has no entry here, so it leaves only
    // delegate lines in the log.
    for (const char* name :
         {QBAlertViewActionNotification, QBAlertViewCancelNotification, QBAlertViewDestructiveNotification,
          QBAlertViewWillDismissNotification, QBAlertViewDismissAnimationsNotification,
          QBAlertViewDidDismissNotification, QBAlertViewDidDismissAfterActionNotification,
          QBAlertViewDidDismissAfterCancelNotification, QBAlertViewDidDismissAfterDestructiveNotification}) {
      // Passing the alert's address ties each registration to this alert as sender. The returned
      // tokens are kept because the destructor needs them to unregister.
      tokens.push_back(ns::NotificationCenter::defaultCenter().addObserver(
          name, &alert, nullptr, [this](const ns::Notification& n) {
            std::string line = "note " + n.name();
            // Title goes before index, so a note ends in "OK 0" where handler and delegate lines
            // end in "0 OK". A notification without these keys, such as the cancel one, logs its
            // bare name.
            if (const ns::Value* t = n.userInfo().find("title")) line += " " + t->stringValue();
            if (const ns::Value* i = n.userInfo().find("index")) line += " " + std::to_string(i->unsignedValue());
            log.push_back(line);
          }));
    }
  }
  // The notification center is shared and outlives a recorder. An observer left registered would
  // keep a closure with a dangling this and write to a destroyed log on the next matching
  // notification.
  ~Recorder() override {
    for (auto& t : tokens) ns::NotificationCenter::defaultCenter().removeObserver(t);
  }
  std::vector<ns::NotificationCenter::TokenPtr> tokens;
};

class AlertViewTest : public ui::testing::InterfaceTest {
 protected:
  // Puts up a plain root view controller before each test body, since gtest builds a new fixture
  // for every TEST_F. The tests here run with the default Phone idiom.
  explicit AlertViewTest(ns::UserInterfaceIdiom idiom = ns::UserInterfaceIdiom::Phone) : InterfaceTest(idiom) {
    show(std::make_shared<ui::ViewController>());
  }
};

// The title serves both to find the button to tap and to check afterwards that it has left the
// screen; expected is the complete log from the tap onwards.
struct PressCase {
  const char* tap;
  Strings expected;
};

// The three cases build the same alert and differ only in the button tapped. The alert's lifetime
// is checked too: the test gives up its own reference before the tap.
TEST_F(AlertViewTest, EachKindOfButtonRunsHandlerDelegateAndNotificationThenTheAfterDismissChain) {
  // Each stage reports handler, delegate, notification, in that order, except the dismiss
  // animations, where the notification precedes the delegate. The closing "after" group repeats
  // the kind of button pressed, so Cancel ends in afterCancel and never in afterAction.
  const PressCase cases[] = {
      {"OK",
       {"handler action 0 OK", "delegate clicked 0 OK", "note QBAlertViewActionNotification OK 0",
        "handler willDismiss", "delegate willDismiss", "note QBAlertViewWillDismissNotification",
        "note QBAlertViewDismissAnimationsNotification", "delegate dismissAnimations 0.500000",
        "handler didDismiss", "delegate didDismiss", "note QBAlertViewDidDismissNotification",
        "handler afterAction 0 OK", "delegate afterClicked 0 OK",
        "note QBAlertViewDidDismissAfterActionNotification OK 0"}},
      {"Cancel",
       {"handler cancel", "delegate cancelled", "note QBAlertViewCancelNotification", "handler willDismiss",
        "delegate willDismiss", "note QBAlertViewWillDismissNotification",
        "note QBAlertViewDismissAnimationsNotification", "delegate dismissAnimations 0.500000",
        "handler didDismiss", "delegate didDismiss", "note QBAlertViewDidDismissNotification",
        "handler afterCancel", "delegate afterCancelled", "note QBAlertViewDidDismissAfterCancelNotification"}},
      {"Delete",
       {"handler destructive", "delegate destructed", "note QBAlertViewDestructiveNotification",
        "handler willDismiss", "delegate willDismiss", "note QBAlertViewWillDismissNotification",
        "note QBAlertViewDismissAnimationsNotification", "delegate dismissAnimations 0.500000",
        "handler didDismiss", "delegate didDismiss", "note QBAlertViewDidDismissNotification",
        "handler afterDestructive", "delegate afterDestructed",
        "note QBAlertViewDidDismissAfterDestructiveNotification"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tap);
    // Declared outside the inner block so that the recorder is still there as delegate, and its
    // log still readable, once the test's reference to the alert is gone.
    auto recorder = std::make_shared<Recorder>();
    std::weak_ptr<QBAlertView> weak;
    {
      // The shared pointer lives only in this block. From its end until dismissal the alert has to
      // be kept alive by something other than the test.
      auto alert = QBAlertView::alertViewWithTitle("Title", "Message", QBAlertViewStyle::Alert, {"OK"}, "Cancel",
                                                   "Delete");
      alert->setDelegate(recorder);
      recorder->watch(*alert);
      alert->showAnimated();
      // The show is animated, so it is left to finish before the window and buttons are examined.
      Input::settle();
      ASSERT_TRUE(alert->window() && alert->window()->isKeyWindow());
      // These pointers are set in the row layout; in the table layout firstButton() is null, as
      // the next test checks.
      ASSERT_TRUE(alert->firstButton() && alert->cancelButton() && alert->destructiveButton())
          << "three buttons fit in a row";
      weak = alert;
      // Showing has already logged its willShow and didShow delegate lines; clearing makes the
      // comparison start at the tap.
      recorder->log.clear();
    }
    ASSERT_TRUE(Input::tap(c.tap)) << Input::lastFailure();
    // There is no settle between the tap and this check, so the entire dismissal, animation
    // included, must be over when tap returns.
    EXPECT_EQ(recorder->log, c.expected);
    // The test holds just this weak pointer now, so expiry means that no owner is left after
    // dismissal, neither the window nor a closure.
    EXPECT_TRUE(weak.expired()) << "a dismissed alert frees itself";
    EXPECT_EQ(Input::find(c.tap), nullptr);
  }
}

// Six buttons are too many for a row. No delegate is set, so the log holds only handler and note
// lines, which makes the first entry the action handler's and the last one the after-action
// notification.
TEST_F(AlertViewTest, ManyButtonsUseTheTableAndRowsMapToButtonIndices) {
  auto recorder = std::make_shared<Recorder>();
  auto alert = QBAlertView::alertViewWithTitle("Pick", "", QBAlertViewStyle::Alert, {"One", "Two", "Three", "Four"},
                                               "Cancel", "Erase");
  recorder->watch(*alert);
  alert->show();
  ASSERT_TRUE(alert->tableView());
  EXPECT_FALSE(alert->firstButton());
  // The table order is destructive first, then the plain titles as given, then cancel. Plain
  // button i is therefore at row i + 1 here: "Three" is at row 3 and has index 2.
  EXPECT_EQ(alert->buttonTitles(), (Strings{"Erase", "One", "Two", "Three", "Four", "Cancel"}));
  // Row 0 is destructive, so the plain button "Three" has index 2.
  ASSERT_TRUE(Input::tap("Three")) << Input::lastFailure();
  EXPECT_EQ(recorder->log.front(), "handler action 2 Three");
  EXPECT_EQ(recorder->log.back(), "note QBAlertViewDidDismissAfterActionNotification Three 2");

  Strings which;
  // Each tap gets its own alert because a dismissed alert cannot be shown again.
  for (const char* tap : {"Erase", "Cancel"}) {
    auto other = QBAlertView::alertViewWithTitle("Pick", "", QBAlertViewStyle::Alert,
                                                 {"One", "Two", "Three", "Four"}, "Cancel", "Erase");
    // The arguments are the action, cancel and destructive handlers, in that order; the action one
    // is left empty because no plain button is tapped here.
    other->setHandlers(nullptr, [&](QBAlertView&) { which.push_back("cancel"); },
                       [&](QBAlertView&) { which.push_back("destructive"); });
    other->show();
    ASSERT_TRUE(Input::tap(tap)) << Input::lastFailure();
  }
  // The order follows the taps: row 0, "Erase", comes first, then the last row, "Cancel".
  EXPECT_EQ(which, (Strings{"destructive", "cancel"}));
}

// Checks the choice from both sides of its limits: an alert keeps three short titles in a row and
// moves to the table at four, while a sheet moves at two.
TEST_F(AlertViewTest, RowOrTableFollowsStyleCountAndWidth) {
  struct Case {
    const char* name;
    QBAlertViewStyle style;
    Strings titles;
    std::string cancel;
    bool oneRowOneButton;
    bool table;
    double width = 0;  // 0: the style's
  };
  // The last two cases pin the narrowest cell allowed in a row: 189 / 3 = 63 points gives the
  // table, 192 / 3 = 64 still gives the row, so 64 itself is accepted. The long title shows that
  // two buttons can need the table as well.
  const Case cases[] = {
      {"alert OK and Cancel", QBAlertViewStyle::Alert, {"OK"}, "Cancel", false, false},
      {"alert three plain", QBAlertViewStyle::Alert, {"A", "B", "C"}, "", false, false},
      {"alert four plain", QBAlertViewStyle::Alert, {"A", "B", "C", "D"}, "", false, true},
      {"alert title wider than its cell", QBAlertViewStyle::Alert, {"A rather long title", "B"}, "", false, true},
      {"one row one button", QBAlertViewStyle::Alert, {"OK"}, "", true, true},
      {"sheet one button", QBAlertViewStyle::ActionSheet, {"OK"}, "", false, false},
      {"sheet two buttons", QBAlertViewStyle::ActionSheet, {"A", "B"}, "", false, true},
      // Short titles, but cells under 64 points wide.
      {"three cells of 63 points", QBAlertViewStyle::Alert, {"A", "B", "C"}, "", false, true, 189},
      {"three cells of 64 points", QBAlertViewStyle::Alert, {"A", "B", "C"}, "", false, false, 192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto alert = QBAlertView::alertViewWithTitle("T", "", c.style, c.titles, c.cancel, "");
    alert->oneRowOneButton = c.oneRowOneButton;
    // Zero means the case has no width of its own, so the setter is skipped and the style's width
    // stays.
    if (c.width > 0) alert->setWidth(c.width);
    alert->show();
    // A non-null tableView() is the mark of the table layout; the row layout leaves it null.
    EXPECT_EQ(alert->tableView() != nullptr, c.table);
    alert->dismiss();
  }
}

// Cancel takes the left cell although "OK" is the plain button at index 0, so position in the row
// does not follow button index.
TEST_F(AlertViewTest, OkAndCancelRowPutsCancelOnTheLeft) {
  auto alert = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "Cancel", "");
  alert->show();
  ASSERT_TRUE(alert->cancelButton() && alert->firstButton());
  // The y value is taken from the frame itself, so this line checks x, width and height but not
  // the vertical position.
  EXPECT_EQ(alert->cancelButton()->frame(), ui::Rect(0, alert->cancelButton()->frame().minY(), 140, 44));
  // The second starts one separator (0.5 on this screen) after the first.
  EXPECT_EQ(alert->firstButton()->frame().minX(), 140.5);
  // The separator's half point comes out of the second cell: 140 + 0.5 + 139.5 = 280.
  EXPECT_EQ(alert->firstButton()->frame().width(), 139.5);
  alert->dismiss();
}

TEST_F(AlertViewTest, EnabledStateIsCheckedAgainstThePlainButtonsInTheTableLayout) {
  // Table layout with a destructive and a cancel title: buttonTitles has 5
  // entries, but only indices 0-2 are plain buttons.
  auto alert = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"A", "B", "C"}, "Cancel",
                                               "Erase");
  alert->show();
  ASSERT_TRUE(alert->tableView());
  ASSERT_EQ(alert->buttonTitles().size(), 5u);
  // Indices 3 and 4 would pass a check against the five buttonTitles entries, yet there are just
  // three plain buttons. Both ways of changing the state are tried, and an index out of range
  // reads back as disabled.
  for (uint64_t index : {3u, 4u}) {
    alert->setButtonEnabled(false, index);  // must not write out of range
    alert->setButtonPropertiesAtIndex(index, [](QBAlertViewButtonProperties& p) { p.setEnabled(false); });
    EXPECT_FALSE(alert->isButtonEnabledAtIndex(index));
  }
  alert->setButtonEnabled(false, 1);
  EXPECT_FALSE(alert->isButtonEnabledAtIndex(1));
  EXPECT_TRUE(alert->isButtonEnabledAtIndex(0));
  // Index 1 is row 2 (after the destructive row), now disabled and ignoring taps.
  auto cell = std::dynamic_pointer_cast<QBAlertViewCell>(alert->tableView()->cellForRow(ui::IndexPath::forRow(2, 0)));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->textLabel().text(), "B");
  EXPECT_FALSE(cell->enabled());
  bool pressed = false;
  // Installed only now, after the state changes, to catch a press that gets through. The result of
  // the tap below is not asserted; what counts is that the handler stays silent.
  alert->actionHandler = [&](QBAlertView&, uint64_t, const std::string&) { pressed = true; };
  Input::tap("B");
  EXPECT_FALSE(pressed);
  // The cancel and destructive switches reach their own rows: the last and the first.
  alert->setCancelButtonEnabled(false);
  alert->setDestructiveButtonEnabled(false);
  // With five rows, rows - 1 is 4 for "Cancel" and 0 is "Erase". The title is checked before the
  // state so that a wrong row cannot pass for the right one.
  const int rows = alert->tableView()->numberOfRows(0);
  for (auto [row, title] : {std::pair{rows - 1, "Cancel"}, std::pair{0, "Erase"}}) {
    auto edge = std::dynamic_pointer_cast<QBAlertViewCell>(alert->tableView()->cellForRow(ui::IndexPath::forRow(row, 0)));
    ASSERT_TRUE(edge) << title;
    EXPECT_EQ(edge->textLabel().text(), title);
    EXPECT_FALSE(edge->enabled()) << title;
  }
  alert->dismiss();
}

// Without a destructive or cancel title three buttons fit in a row, and indices 0, 1 and 2 go
// straight to first, second and third with no row offset.
TEST_F(AlertViewTest, ButtonLayoutMapsIndicesToFirstSecondThird) {
  auto alert = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"A", "B", "C"}, "", "");
  alert->show();
  alert->setButtonEnabled(false, 2);
  alert->setButtonEnabled(false, 3);  // out of range: nothing
  EXPECT_TRUE(alert->firstButton()->isEnabled());
  EXPECT_TRUE(alert->secondButton()->isEnabled());
  EXPECT_FALSE(alert->thirdButton()->isEnabled());
  alert->dismiss();
}

// "Erase" is entry 0 of the full title list while "A" is plain button 0. Looking the title up in
// the full list would report "0Erase" instead of "0A".
TEST_F(AlertViewTest, ForceActionReportsThePlainTitleInTheTableLayout) {
  auto alert = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"A", "B", "C", "D"}, "", "Erase");
  std::string got;
  alert->actionHandler = [&](QBAlertView&, uint64_t i, const std::string& t) { got = std::to_string(i) + t; };
  alert->show();
  alert->forceActionAtIndex(0);
  EXPECT_EQ(got, "0A");
}

TEST_F(AlertViewTest, TextFieldsAreMadeSetUpAndChainedByTheReturnKey) {
  Strings setup;
  auto alert = QBAlertView::alertViewWithTextFieldsAndTitle(
      "Log in", "", 2,
      [&](ui::TextField& field, uint64_t i) {
        // The callback runs once per field with the field's index, 0 then 1, which the setup list
        // confirms.
        field.setPlaceholder(i == 0 ? "Name" : "Password");
        setup.push_back(std::to_string(i));
      },
      {"OK"}, "Cancel", "");
  std::string typed;
  alert->actionHandler = [&](QBAlertView& a, uint64_t, const std::string&) {
    // The fields are read from the alert passed to the handler, so their text must still be
    // available at the moment the action is reported.
    typed = a.textFieldsArray()[0]->text() + "/" + a.textFieldsArray()[1]->text();
  };
  alert->showAnimated();
  Input::settle();
  EXPECT_EQ(setup, (Strings{"0", "1"}));
  ASSERT_EQ(alert->textFieldsArray().size(), 2u);
  const auto& fields = alert->textFieldsArray();
  // A field with another after it gets Next, the last one Done. Return follows the same split
  // below: it moves the focus on from field 0 and gives it up in field 1.
  EXPECT_EQ(fields[0]->returnKeyType(), ui::ReturnKeyType::Next);
  EXPECT_EQ(fields[1]->returnKeyType(), ui::ReturnKeyType::Done);
  EXPECT_TRUE(fields[0]->isFirstResponder()) << "the first field is focused once shown";
  // Text fields turn off cancelling by a tap on the cover, which a plain alert allows.
  EXPECT_FALSE(alert->cancelOnTouch());
  ASSERT_TRUE(Input::type("ann"));
  ASSERT_TRUE(Input::pressReturn());
  EXPECT_TRUE(fields[1]->isFirstResponder());
  ASSERT_TRUE(Input::type("pw"));
  ASSERT_TRUE(Input::pressReturn());
  EXPECT_FALSE(fields[1]->isFirstResponder());
  ASSERT_TRUE(Input::tap("OK")) << Input::lastFailure();
  EXPECT_EQ(typed, "ann/pw");
}

// An activity indicator switches cancel-on-touch off by default, but a value set on the appearance
// wins over that default, as the third case shows.
TEST_F(AlertViewTest, CoverTapCancelsOnlyWhenCancelOnTouch) {
  struct Case {
    const char* name;
    bool activity;
    bool appearanceCancelOnTouch;
    bool cancels;
  };
  const Case cases[] = {
      {"plain alert", false, false, true},
      {"activity indicator", true, false, false},
      {"activity indicator, appearance says yes", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QBAlertView& ap = QBAlertView::appearance();
    // Set before the alert is created, because a new alert takes its settings from the appearance
    // at that point.
    if (c.appearanceCancelOnTouch) ap.setCancelOnTouch(true);
    auto alert = c.activity ? QBAlertView::alertViewWithActivityIndicatorAndTitle(
                                  "Wait", "", QBAlertViewStyle::Alert, "Working", {}, "", "")
                            : QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
    bool cancelled = false;
    alert->cancelHandler = [&](QBAlertView&) { cancelled = true; };
    alert->show();
    // The cover has no title to search for, so the view itself is tapped.
    Input::tapView(*alert->backgroundView());
    EXPECT_EQ(cancelled, c.cancels);
    // A cover tap that cancels already dismisses the alert; only the case where it is ignored
    // leaves one up to close.
    if (alert->isShowing()) alert->dismiss();
    // The appearance is shared by the whole process, so the value set for one case would otherwise
    // carry over into later cases and tests.
    QBAlertView::resetAppearance();
  }
}

// Setting a colour directly marks it as the caller's, so the tint passes it by. The first tint
// fills the remaining colours, and a second one changes tintColor() alone: the button titles stay
// red after blue is set.
TEST_F(AlertViewTest, TintReachesOnlyColoursNotSetSinceAndOnlyOnce) {
  auto alert = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
  alert->setCancelButtonTitleColor(ui::Color::black());
  alert->setTintColor(ui::Color::red());
  EXPECT_TRUE(alert->buttons().titleColor->isEqual(*ui::Color::red()));
  EXPECT_TRUE(alert->cancelButtonLook().titleColor->isEqual(*ui::Color::black()));
  alert->setTintColor(ui::Color::blue());
  EXPECT_TRUE(alert->tintColor()->isEqual(*ui::Color::blue()));
  EXPECT_TRUE(alert->buttons().titleColor->isEqual(*ui::Color::red()));
  EXPECT_TRUE(alert->activityIndicatorViewColor()->isEqual(*ui::Color::red()));
}

// A look changed as a whole: the colours the caller changed there are the
// caller's, and a later tint leaves them; the others still follow it.
TEST_F(AlertViewTest, ColoursSetThroughAWholeLookAreKeptFromTheTint) {
  auto alert = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "Cancel", "");
  // This is a copy, so edits to it have no effect on the alert until setButtons hands the whole
  // look back.
  QBAlertView::ButtonLook buttons = alert->buttons();
  buttons.titleColor = ui::Color::blue();
  buttons.font = ui::Font::systemFont(12);
  alert->setButtons(buttons);
  QBAlertView::ButtonLook cancel = alert->cancelButtonLook();
  // A different field is changed in the cancel look than in the plain one, so the checks show that
  // ownership is kept per colour and per look: black stays here while the cancel title still turns
  // red.
  cancel.backgroundColorHighlighted = ui::Color::black();
  alert->setCancelButtonLook(cancel);
  alert->setTintColor(ui::Color::red());
  EXPECT_TRUE(alert->buttons().titleColor->isEqual(*ui::Color::blue()));
  EXPECT_EQ(alert->buttons().font->pointSize(), 12);
  // The plain look was set as a whole, but this field came back unchanged, so it does not count as
  // the caller's and takes the tint.
  EXPECT_TRUE(alert->buttons().backgroundColorHighlighted->isEqual(*ui::Color::red()));
  EXPECT_TRUE(alert->cancelButtonLook().backgroundColorHighlighted->isEqual(*ui::Color::black()));
  EXPECT_TRUE(alert->cancelButtonLook().titleColor->isEqual(*ui::Color::red()));
}

TEST_F(AlertViewTest, ShowWhileShowingDoesNothingAndDismissedAlertCannotShowAgain) {
  auto alert = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
  int calls = 0;
  // Without animation the completion has run by the time the call returns, so the count can be
  // read without settling.
  alert->showAnimated(false, [&] { ++calls; });
  alert->showAnimated(false, [&] { ++calls; });
  // The second call's completion is dropped, not saved for later; the count is still 1 after the
  // dismissal too.
  EXPECT_EQ(calls, 1);
  alert->dismiss();
  EXPECT_FALSE(alert->window());
  alert->showAnimated(false, [&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Input::find("OK"), nullptr);
}

// Both alerts get the same call, but only the one made with a progress view takes it. The plain
// one keeps its defaults of 0 and an empty label.
TEST_F(AlertViewTest, ProgressCallsApplyOnlyToTheirKinds) {
  auto progress = QBAlertView::alertViewWithProgressViewAndTitle("Copy", "", QBAlertViewStyle::Alert, 0.25f,
                                                                 "1 of 4", {}, "Stop", "");
  auto plain = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
  progress->show();
  progress->setProgressAndLabelText(0.5f, "2 of 4");
  plain->setProgressAndLabelText(0.5f, "2 of 4");
  EXPECT_FLOAT_EQ(progress->progressView()->progress(), 0.5f);
  EXPECT_EQ(progress->progressLabel()->text(), "2 of 4");
  EXPECT_FLOAT_EQ(plain->progress(), 0.0f);
  EXPECT_EQ(plain->progressLabelText(), "");
  progress->dismiss();
}

// The bar's images come from the appearance like its colours and stand in
// for them on the progress view; without them the colours are used.
TEST_F(AlertViewTest, ProgressViewTakesTheAppearancesImages) {
  auto bar = ui::Image::withBitmap(cg::Image::filled(4, 2, {0, 0.5, 1, 1}));
  auto track = ui::Image::withBitmap(cg::Image::filled(4, 2, {0.8, 0.8, 0.8, 1}));
  QBAlertView& ap = QBAlertView::appearance();
  // The images go on the appearance before the first alert is made and are cleared before the
  // second, so the two differ only in what they copied at creation.
  ap.progressViewProgressImage = bar;
  ap.progressViewTrackImage = track;
  auto pictured = QBAlertView::alertViewWithProgressViewAndTitle("Copy", "", QBAlertViewStyle::Alert, 0.25f, "",
                                                                 {}, "Stop", "");
  // Reset before either alert is shown: the first must keep the images it was created with, even
  // though the appearance no longer has them.
  QBAlertView::resetAppearance();
  auto plain = QBAlertView::alertViewWithProgressViewAndTitle("Copy", "", QBAlertViewStyle::Alert, 0.25f, "", {},
                                                              "Stop", "");
  pictured->show();
  // Compares pointers, so the progress view has to hold the very image object given to the
  // appearance, not an equal one.
  EXPECT_EQ(pictured->progressView()->progressImage(), bar);
  EXPECT_EQ(pictured->progressView()->trackImage(), track);
  pictured->dismiss();
  plain->show();
  EXPECT_EQ(plain->progressView()->progressImage(), nullptr);
  EXPECT_EQ(plain->progressView()->trackImage(), nullptr);
  // With no images the bar falls back to colours, and its progress colour is the alert's tint by
  // default.
  EXPECT_TRUE(plain->progressView()->progressTintColor()->isEqual(*plain->tintColor()));
  plain->dismiss();
}

// The traits describe a Pad while the fixture runs as a Phone, so even traits that do not match
// the device lead to the same object. Addresses are compared, not settings.
TEST_F(AlertViewTest, EveryFormOfTheAppearanceIsTheOneAppearance) {
  ui::TraitCollection pad;
  pad.userInterfaceIdiom = ns::UserInterfaceIdiom::Pad;
  pad.horizontalSizeClass = ui::UserInterfaceSizeClass::Regular;
  const std::vector<std::string> containers{"UINavigationController"};
  for (QBAlertView* form : {&QBAlertView::appearanceWhenContainedIn(containers),
                            &QBAlertView::appearanceForTraitCollection(pad),
                            &QBAlertView::appearanceForTraitCollection(pad, containers)}) {
    EXPECT_EQ(form, &QBAlertView::appearance());
  }
  // Written through the trait form and read from an alert created the ordinary way, which shows
  // that the forms share one set of values in practice.
  QBAlertView::appearanceForTraitCollection(pad).offsetVertical = 20;
  auto alert = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
  EXPECT_EQ(alert->offsetVertical, 20) << "a new alert copies it";
  // Puts the shared offset back so that later tests create alerts with the defaults.
  QBAlertView::resetAppearance();
}

}  // namespace
