// Alert windows and transitions: the window's level and its end, a newer
// alert hides the older one's window until it goes, an alert hidden that
// way dismisses at once, one alert morphs into another, a rotation places
// the panel again, the root controller speaks for the app's screen, and
// the panel moves on a spring, with the keyboard's curve.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Libraries/UIComponents/QBAlertView.h"
#include "Libraries/UIComponents/QBAlertViewButton.h"
#include "Libraries/UIComponents/QBAlertViewController.h"
#include "Libraries/UIComponents/QBAlertViewHelper.h"
#include "Libraries/UIComponents/QBAlertViewShadowView.h"
#include "Platform/UIKit/AccessibilityEscape.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/DeviceInfo.h"
#include "Platform/UIKit/GeometryValue.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/ReturnKeyAnswer.h"
#include "Platform/UIKit/ScrollView.h"
#include "Platform/UIKit/ViewAnimation.h"
#include "Platform/UIKit/VisualEffectView.h"
#include "Platform/UIKit/Window.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

using Strings = std::vector<std::string>;
using ui::Input;

// Each test starts with an application window in place, so that it can check which window holds
// the keys once an alert has gone.
class AlertPresentationTest : public ui::testing::InterfaceTest {
 protected:
  AlertPresentationTest() { show(std::make_shared<ui::ViewController>()); }

  // Logs the will/did callbacks of `alert` under `name`.
  void record(QBAlertView& alert, const std::string& name) {
    // The name is copied into each handler, but the log is reached through the fixture, so the
    // alerts must not call back after the test has ended. Each handler set here replaces one set
    // before.
    alert.willShowHandler = [this, name](QBAlertView&) { log.push_back(name + " willShow"); };
    alert.didShowHandler = [this, name](QBAlertView&) { log.push_back(name + " didShow"); };
    alert.willDismissHandler = [this, name](QBAlertView&) { log.push_back(name + " willDismiss"); };
    alert.didDismissHandler = [this, name](QBAlertView&) { log.push_back(name + " didDismiss"); };
  }
  // Callbacks in the order they came. Tests clear it after the setup, to compare only what
  // follows.
  Strings log;
};

TEST_F(AlertPresentationTest, NewerAlertHidesTheOlderUntilItIsGone) {
  auto first = QBAlertView::alertViewWithTitle("First", "", QBAlertViewStyle::Alert, {"One"}, "", "");
  first->show();
  // Kept apart from the alert, which lets go of its window once it is dismissed.
  auto firstWindow = first->window();
  {
    // The pointer is confined to this block, so from its end the test no longer owns the second
    // alert. It has to stay up by itself until its button is tapped.
    auto second = QBAlertView::alertViewWithTitle("Second", "", QBAlertViewStyle::Alert, {"Two"}, "", "");
    second->show();
    EXPECT_TRUE(firstWindow->isHidden());
    EXPECT_TRUE(second->window()->isKeyWindow());
    EXPECT_EQ(Input::find("One"), nullptr);
  }
  // Tapping through the input layer works without a pointer to the alert, and closing it is what
  // frees it.
  ASSERT_TRUE(Input::tap("Two")) << Input::lastFailure();
  // The second alert is freed; the first comes back in front.
  EXPECT_FALSE(firstWindow->isHidden());
  EXPECT_TRUE(firstWindow->isKeyWindow());
  ASSERT_TRUE(Input::tap("One")) << Input::lastFailure();
  EXPECT_FALSE(first->window());
  // With both alerts gone the keys go back to the application's own window.
  EXPECT_TRUE(window_->isKeyWindow());
}

// Something brings an older alert's window back while a newer alert is up
// (its owner shows it again): it is hidden again and
// the newer alert keeps the front and the keys.
TEST_F(AlertPresentationTest, OlderAlertBroughtBackIsHiddenAgainBehindTheNewer) {
  auto first = QBAlertView::alertViewWithTitle("First", "", QBAlertViewStyle::Alert, {"One"}, "", "");
  first->show();
  auto firstWindow = first->window();
  {
    auto second = QBAlertView::alertViewWithTitle("Second", "", QBAlertViewStyle::Alert, {"Two"}, "", "");
    second->show();
    ASSERT_TRUE(firstWindow->isHidden());
    // Unhidden on the window itself, not through the alert, so the newer alert has to notice it.
    // The checks follow without settling: the window is hidden again within this call.
    firstWindow->setHidden(false);
    EXPECT_TRUE(firstWindow->isHidden());
    EXPECT_FALSE(second->window()->isHidden());
    EXPECT_TRUE(second->window()->isKeyWindow());
    EXPECT_EQ(Input::find("One"), nullptr);
  }
  ASSERT_TRUE(Input::tap("Two")) << Input::lastFailure();
  // Being hidden a second time must not lose the older alert's place: it still comes back when the
  // newer one closes.
  EXPECT_FALSE(firstWindow->isHidden());
  ASSERT_TRUE(Input::tap("One")) << Input::lastFailure();
}

// Going back (a screen reader's escape, the host's back and Escape)
// cancels an alert where a person could: by its cancel button, or by a
// tap outside when that cancels it. An alert with neither stays.
TEST_F(AlertPresentationTest, GoingBackCancelsWhereACancelButtonOrATapOutsideWould) {
  struct Case {
    const char* name;
    QBAlertView::Ptr alert;
    bool cancelOnTouch;
    bool cancels;
  };
  // The alerts are built up front but shown one at a time in the loop. In the first case the cover
  // is the one way to cancel, in the second the button is, as its cover ignores taps.
  const Case cases[] = {
      {"a tap outside cancels", QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "", ""), true,
       true},
      {"a cancel button", QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "Cancel", ""),
       false, true},
      {"neither", QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "", ""), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool cancelled = false;
    c.alert->setCancelOnTouch(c.cancelOnTouch);
    c.alert->cancelHandler = [&](QBAlertView&) { cancelled = true; };
    c.alert->showAnimated();
    // Going back is answered only once the alert has finished appearing, so the show animation has
    // to run out first.
    Input::settle();
    // The return value tells whether anything took the request; an alert that cannot be cancelled
    // must not claim it.
    EXPECT_EQ(Input::goBack(), c.cancels);
    Input::settle();
    EXPECT_EQ(cancelled, c.cancels);
    EXPECT_EQ(c.alert->isShowing(), !c.cancels);
    // The alert that stayed is closed by its own button, so it does not outlast its case.
    if (!c.cancels) ASSERT_TRUE(Input::tap("OK")) << Input::lastFailure();
  }
}

// Return presses an alert's one button where that is its cancel button
// (the "OK" of a report), as the window's Return presses a one-button
// alert's; an alert offering more, or another kind of button, is left. A
// key pressed is settled as a tap is: the alert has gone when it returns.
TEST_F(AlertPresentationTest, ReturnPressesTheOneButtonOfAnAlertWhoseButtonIsItsCancel) {
  struct Case {
    const char* name;
    QBAlertView::Ptr alert;
    bool pressed;
  };
  // The last three arguments are the other buttons, the cancel button and the destructive one. The
  // "OK" of the first row is therefore a cancel button, while that of the third is an ordinary
  // one: the button's kind decides, not its title.
  const Case cases[] = {
      {"only OK", QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {}, "OK", ""), true},
      {"OK and Cancel", QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "Cancel", ""), false},
      {"one other button", QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "", ""), false},
      {"a destructive one too", QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {}, "OK", "Erase"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool cancelled = false, gone = false;
    c.alert->cancelHandler = [&](QBAlertView&) { cancelled = true; };
    // Set by the handler that follows the dismissal, so it marks the end of the way out, whereas
    // cancelHandler marks the cancelling itself.
    c.alert->didDismissAfterCancelHandler = [&](QBAlertView&) { gone = true; };
    c.alert->showAnimated();
    Input::settle();
    EXPECT_EQ(Input::pressDefaultAction(), c.pressed);
    // Checked before the settle below, as it proves that the key press has already run the
    // dismissal to its end.
    EXPECT_EQ(gone, c.pressed);
    Input::settle();
    EXPECT_EQ(cancelled, c.pressed);
    EXPECT_EQ(c.alert->isShowing(), !c.pressed);
    // An alert that ignored Return is taken down without animation, so the next case starts with
    // no other alert up.
    if (!c.pressed) c.alert->dismissAnimated(false, nullptr);
    Input::settle();
  }
}

// An alert not shown, or on its way out, is no longer there to go back
// from, nor to answer Return: its cancel handler is never called.
TEST_F(AlertPresentationTest, GoingBackFromAnAlertNotShownOrGoingDoesNothing) {
  // Asks the alert's view directly rather than through Input, which looks for something on the
  // screen and could not reach an alert that is not shown. A view without the interface also
  // answers false; the casts are asserted for the kept view below.
  auto escape = [](const QBAlertView& alert) {
    auto* container = dynamic_cast<ui::AccessibilityEscape*>(alert.view().get());
    return container && container->accessibilityPerformEscape();
  };
  auto returnKey = [](const QBAlertView& alert) {
    auto* container = dynamic_cast<ui::ReturnKeyAnswer*>(alert.view().get());
    return container && container->answerReturnKey();
  };
  // One counter for all the alerts with a cancel handler, so a single call from any of them fails
  // the test.
  int cancelled = 0;
  auto notShown = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "Cancel", "");
  notShown->cancelHandler = [&](QBAlertView&) { ++cancelled; };
  EXPECT_FALSE(escape(*notShown));
  auto report = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {}, "OK", "");
  report->cancelHandler = [&](QBAlertView&) { ++cancelled; };
  EXPECT_FALSE(returnKey(*report));
  auto going = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {"OK"}, "Cancel", "");
  going->cancelHandler = [&](QBAlertView&) { ++cancelled; };
  going->showAnimated();
  // Nothing has settled yet, so the show animation is still running and the alert does not count
  // as shown.
  EXPECT_FALSE(escape(*going)) << "still on its way in";
  Input::settle();
  going->dismissAnimated(true, nullptr);
  // The animated dismissal has begun but not ended. Answering now would cancel an alert that is
  // already closing for another reason.
  EXPECT_FALSE(escape(*going));
  report->showAnimated();
  EXPECT_FALSE(returnKey(*report)) << "still on its way in";
  Input::settle();
  report->dismissAnimated(true, nullptr);
  EXPECT_FALSE(returnKey(*report));
  Input::settle();
  // Compared after the last settle, so a handler called late, at the end of an animation, would be
  // counted too.
  EXPECT_EQ(cancelled, 0);

  // A view kept after its alert has gone answers nothing.
  auto gone = QBAlertView::alertViewWithTitle("T", "", QBAlertViewStyle::Alert, {}, "OK", "");
  // Shares ownership of the view, so it outlives the alert released on the next line. Its answers
  // must then be false, without reaching for the alert that is gone.
  std::shared_ptr<ui::View> kept = gone->view();
  gone.reset();
  auto* keptReturn = dynamic_cast<ui::ReturnKeyAnswer*>(kept.get());
  auto* keptEscape = dynamic_cast<ui::AccessibilityEscape*>(kept.get());
  // Makes the two checks below meaningful, and keeps them from going through a null pointer if the
  // view offers neither interface.
  ASSERT_TRUE(keptReturn && keptEscape);
  EXPECT_FALSE(keptReturn->answerReturnKey());
  EXPECT_FALSE(keptEscape->accessibilityPerformEscape());
}

TEST_F(AlertPresentationTest, AnotherKindOfAlertWindowGoesInFrontOfOurs) {
  // A window that belongs to no alert of this library and says so by its type name. It stands for
  // an alert raised by something else in the same application.
  struct SystemAlertWindow : ui::Window {
    std::string typeName() const override { return "SystemAlertWindow"; }
  };
  auto alert = QBAlertView::alertViewWithTitle("Ours", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
  alert->show();
  {
    auto other = std::make_shared<SystemAlertWindow>();
    // The level is set before the window is shown, so it is already an alert's level when it
    // appears.
    other->setWindowLevel(ui::kWindowLevelAlert);
    other->makeKeyAndVisible();
    // Giving way happens at once, with no settling in between.
    EXPECT_TRUE(alert->window()->isHidden());
    other->setHidden(true);
  }
  // Once the other window is gone, ours comes back.
  Input::settle();
  // Coming back is checked only after a settle, unlike giving way above: the other window is
  // hidden directly and no tap settles the input.
  EXPECT_FALSE(alert->window()->isHidden());
  EXPECT_TRUE(alert->window()->isKeyWindow());
  ASSERT_TRUE(Input::tap("OK")) << Input::lastFailure();
}

TEST_F(AlertPresentationTest, AlertHiddenByANewerOneDismissesAtOnce) {
  auto first = QBAlertView::alertViewWithTitle("First", "", QBAlertViewStyle::Alert, {"One"}, "", "");
  record(*first, "first");
  first->show();
  auto second = QBAlertView::alertViewWithTitle("Second", "", QBAlertViewStyle::Alert, {"Two"}, "", "");
  second->show();
  // Drops the callbacks of both shows, so the log holds only what the dismissal adds.
  log.clear();
  bool completed = false;
  // An animation is asked for, yet the log, the completion and the window are checked right after
  // the call with no time advanced: a hidden panel has nothing to animate.
  first->dismissAnimated(true, [&] { completed = true; });
  EXPECT_EQ(log, (Strings{"first didDismiss"})) << "no will-dismiss and no animation";
  EXPECT_TRUE(completed);
  EXPECT_FALSE(first->isShowing());
  EXPECT_FALSE(first->window());
  Input::settle();
  // Settles first, so that work left over from the dismissal cannot take the front from the second
  // alert unseen.
  EXPECT_TRUE(second->window()->isKeyWindow()) << "the shown alert keeps the front";
  second->dismiss();
}

TEST_F(AlertPresentationTest, TransitionMorphsOneAlertIntoAnother) {
  auto first = QBAlertView::alertViewWithTitle("First", "Short", QBAlertViewStyle::Alert, {"One"}, "", "");
  // A longer message and more buttons, so the two panels differ in size and the shadow has a real
  // distance to change over.
  auto second = QBAlertView::alertViewWithTitle("Second", "A longer message\nover two lines",
                                                QBAlertViewStyle::Alert, {"Two", "Three"}, "Cancel", "");
  record(*first, "first");
  record(*second, "second");
  first->show();
  log.clear();
  bool completed = false;
  // The completion writes to the same log as the callbacks, which fixes its place in the order and
  // not only that it ran.
  first->transitionToAlertView(second, [&] {
    completed = true;
    log.push_back("completion");
  });
  // The new alert is up but hidden, and has not completed its show.
  EXPECT_TRUE(second->isShowing());
  // The new window takes the keys at once, while its panel and cover stay hidden, so the old alert
  // remains what is seen.
  EXPECT_TRUE(second->window()->isKeyWindow());
  EXPECT_TRUE(second->scrollView()->isHidden());
  EXPECT_TRUE(second->backgroundView()->isHidden());
  EXPECT_EQ(Input::find("Two"), nullptr);
  EXPECT_EQ(log, (Strings{"second willShow"}));
  // Touches are refused until the morph is over; otherwise a button could be pressed on a panel
  // that is still fading in.
  EXPECT_FALSE(second->view()->isUserInteractionEnabled());

  advance(0.3);  // the old panel has faded; the shadow starts from it
  EXPECT_EQ(first->scrollView()->alpha(), 0);
  EXPECT_FALSE(second->shadowView()->isHidden());
  // Just one shadow is visible from here on. The new one starts where the old one was, so the
  // change between them does not show.
  EXPECT_TRUE(first->shadowView()->isHidden());

  // Each step starts when the one before ends: the shadow's move, the
  // cross-fade, then the old alert's dismissal.
  for (int step = 0; step < 3; ++step) advance(0.3);
  // Four steps of 0.3 seconds in all: the fade above, then these three.
  EXPECT_TRUE(completed);
  // The old alert goes completely before the new one reports itself shown, and the caller's
  // completion comes last.
  EXPECT_EQ(log, (Strings{"second willShow", "first willDismiss", "first didDismiss", "second didShow", "completion"}));
  EXPECT_FALSE(first->window());
  EXPECT_FALSE(second->scrollView()->isHidden());
  EXPECT_EQ(second->scrollView()->alpha(), 1);
  // The cover ends at the alert's own coverAlpha, not at 1 like the panel: it stays translucent.
  EXPECT_EQ(second->backgroundView()->alpha(), second->coverAlpha);
  ui::Rect panel = second->scrollView()->frame();
  // No shadow radius or border is set here, so the margin around the panel is 0 and the two frames
  // are equal.
  EXPECT_EQ(second->shadowView()->frame(), panel) << "the shadow ends around the new panel";
  EXPECT_TRUE(second->view()->isUserInteractionEnabled());
  ASSERT_TRUE(Input::tap("Two")) << Input::lastFailure();
  EXPECT_FALSE(second->isShowing());

  // Only a shown alert can morph.
  auto third = QBAlertView::alertViewWithTitle("Third", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
  // The second alert was dismissed by the tap above, so the call must leave the third one alone
  // instead of showing it.
  second->transitionToAlertView(third);
  EXPECT_FALSE(third->isShowing());
}

TEST_F(AlertPresentationTest, RotationPlacesThePanelForTheNewScreen) {
  struct Case {
    const char* name;
    QBAlertViewStyle style;
  };
  for (const Case& c : {Case{"alert", QBAlertViewStyle::Alert}, Case{"action sheet", QBAlertViewStyle::ActionSheet}}) {
    SCOPED_TRACE(c.name);
    // The orientation belongs to the shared device, and the case before leaves it in landscape, so
    // each one turns back before it shows its alert.
    ui::DeviceInfo::current().setOrientation(ns::DeviceOrientation::Portrait);
    Input::settle();
    auto alert = QBAlertView::alertViewWithTitle("Turn", "", c.style, {"OK"}, "", "");
    alert->show();
    ui::DeviceInfo::current().setOrientation(ns::DeviceOrientation::LandscapeLeft);
    // The panel is placed as part of the rotation, so the rotation has to finish before the frames
    // are read.
    Input::settle();
    ui::Rect panel = alert->scrollView()->frame();
    // 844 x 390 now; the width stays that of the phone's shorter side.
    EXPECT_DOUBLE_EQ(panel.midX(), 422);
    // An alert is centred again, 390 / 2 = 195. An action sheet keeps to the bottom edge with its
    // 8 points, ending at 382.
    if (c.style == QBAlertViewStyle::Alert)
      EXPECT_DOUBLE_EQ(panel.midY(), 195);
    else
      EXPECT_DOUBLE_EQ(panel.maxY(), 390 - 8);
    // The cover has to grow with the screen too, or a strip of the application would be left
    // uncovered beside it.
    EXPECT_EQ(alert->backgroundView()->frame(), ui::Rect(0, 0, 844, 390));
    alert->dismiss();
  }
  // Puts the shared device back for the tests that follow.
  ui::DeviceInfo::current().setOrientation(ns::DeviceOrientation::Portrait);
}

TEST_F(AlertPresentationTest, WindowStandsByTheStatusBarAndHidesWhenTheAlertGoes) {
  struct Case {
    const char* name;
    uint64_t windowLevel;
    double level;
    bool animated;
  };
  // windowLevel is a choice, not a level: 0 puts the window one above the status bar and 1 puts it
  // one below.
  const Case cases[] = {
      {"above the status bar", 0, ui::kWindowLevelStatusBar + 1, false},
      {"below the status bar", 1, ui::kWindowLevelStatusBar - 1, false},
      {"animated away", 0, ui::kWindowLevelStatusBar + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto alert = QBAlertView::alertViewWithTitle("Level", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
    alert->windowLevel = c.windowLevel;
    alert->show();
    // Holds the window past the alert's own reference, so that it can still be asked whether it is
    // hidden after the alert has dropped it.
    std::shared_ptr<ui::Window> window = alert->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowLevel(), c.level);
    EXPECT_FALSE(window->isHidden());
    alert->dismissAnimated(c.animated, nullptr);
    // Exactly one animation's length is enough; without animation the window must be gone with no
    // time passing.
    if (c.animated) advance(alert->animationDuration);
    EXPECT_TRUE(window->isHidden());
    EXPECT_FALSE(alert->window());
    EXPECT_TRUE(window_->isKeyWindow());
  }
}

// Answers otherwise than a plain controller in every respect the alert's
// controller passes on.
class PortraitOnlyController : public ui::ViewController {
 public:
  // Each answer here differs from the defaults the test below lists, so one that is not passed on
  // shows up as a mismatch.
  bool shouldAutorotate() const override { return false; }
  uint64_t supportedInterfaceOrientations() const override { return ui::kInterfaceOrientationMaskPortrait; }
  ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
  bool prefersStatusBarHidden() const override { return true; }
  ui::StatusBarAnimation preferredStatusBarUpdateAnimation() const override { return ui::StatusBarAnimation::Slide; }
};

// A snapshot of the five answers, so that a controller can be compared with expected values
// instead of with another live controller.
struct ControllerAnswers {
  bool autorotates;
  uint64_t orientations;
  ui::StatusBarStyle style;
  bool statusBarHidden;
  ui::StatusBarAnimation animation;
};

// Takes the base type and calls the virtual methods, so the alert's controller is asked in the way
// the platform would ask it.
ControllerAnswers answersOf(const ui::ViewController& c) {
  return {c.shouldAutorotate(), c.supportedInterfaceOrientations(), c.preferredStatusBarStyle(),
          c.prefersStatusBarHidden(), c.preferredStatusBarUpdateAnimation()};
}

// Compares field by field, so a failure tells which answer was not passed on.
void expectSameAnswers(const ControllerAnswers& got, const ControllerAnswers& want) {
  EXPECT_EQ(got.autorotates, want.autorotates);
  EXPECT_EQ(got.orientations, want.orientations);
  EXPECT_EQ(got.style, want.style);
  EXPECT_EQ(got.statusBarHidden, want.statusBarHidden);
  EXPECT_EQ(got.animation, want.animation);
}

// Unlike the fixture above, it shows nothing by itself: the case without an application window
// needs an empty screen to start from.
class AlertControllerTest : public ui::testing::InterfaceTest {};

TEST_F(AlertControllerTest, RootControllerAnswersWhatTheApplicationWindowShows) {
  const ControllerAnswers portraitOnly{false, ui::kInterfaceOrientationMaskPortrait, ui::StatusBarStyle::LightContent,
                                       true, ui::StatusBarAnimation::Slide};
  // What the alert's controller must fall back to when there is no other controller to ask.
  const ControllerAnswers defaults{true, ui::kInterfaceOrientationMaskAllButUpsideDown, ui::StatusBarStyle::Default,
                                   false, ui::StatusBarAnimation::Fade};
  enum class Screen { None, Root, Presented };
  struct Case {
    const char* name;
    Screen screen;
    ControllerAnswers want;
  };
  const Case cases[] = {
      {"no window of the app: the defaults", Screen::None, defaults},
      {"the window's root controller", Screen::Root, portraitOnly},
      {"what the root controller presents", Screen::Presented, portraitOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ui::Window> appWindow;
    if (c.screen == Screen::Root) {
      appWindow = show(std::make_shared<PortraitOnlyController>());
    } else if (c.screen == Screen::Presented) {
      appWindow = show(std::make_shared<ui::ViewController>());
      // Presented without animation, so it is in place before the alert asks. The root below it is
      // a plain controller, so the portrait answers can come only from the presented one.
      appWindow->rootViewController()->presentViewController(std::make_shared<PortraitOnlyController>(), false);
    }
    auto alert = QBAlertView::alertViewWithTitle("Turn?", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
    alert->show();
    ASSERT_TRUE(alert->window()->rootViewController());
    // By now the alert's window is the one in front, and its controller still has to speak for the
    // application's window and not for itself.
    expectSameAnswers(answersOf(*alert->window()->rootViewController()), c.want);
    alert->dismiss();
    // Hiding the window and dropping the fixture's hold on it keep it from answering for the next
    // case.
    if (appWindow) appWindow->setHidden(true);
    window_.reset();
  }
}

TEST_F(AlertPresentationTest, PanelMovesOnASpringAndWithTheKeyboardOnItsCurve) {
  // Stays empty if the block runs outside an animation, so the assertion below also proves that
  // the block is run inside one.
  std::optional<ui::AnimationParameters> shown;
  auto alert = QBAlertView::alertViewWithTitle("Spring", "", QBAlertViewStyle::Alert, {"OK"}, "", "");
  alert->showAnimationsBlock = [&](QBAlertView&, double) {
    // Copied while the block runs, since currentAnimation() describes the animation being set up
    // at that moment.
    if (const auto* running = ui::currentAnimation()) shown = *running;
  };
  alert->showAnimated();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->duration, alert->animationDuration);
  EXPECT_EQ(shown->delay, 0);
  EXPECT_EQ(shown->options, 0u);
  // A damping of 1 lets the spring come to rest without swinging past its end.
  EXPECT_EQ(shown->springDamping, 1.0);
  EXPECT_EQ(shown->springVelocity, 0.5);
  // Lets the show finish, so that its animation is not still running when the keyboard's are
  // examined.
  advance(alert->animationDuration);

  // The keyboard's own curve (7, as the platform posts it) and a plain one.
  for (int64_t curve : {int64_t{7}, int64_t{3}}) {
    SCOPED_TRACE(curve);
    std::optional<ui::AnimationParameters> moved;
    double height = 0;
    // The helper is called with a notification's dictionary directly, so the alert on the screen
    // plays no part. It reads the end frame's height and hands it to the block inside the
    // animation.
    QBAlertViewHelper::keyboardAnimateWithNotificationUserInfo(
        {{ui::kKeyboardFrameEndUserInfoKey, ui::valueWithRect(ui::Rect(0, 544, 390, 300))},
         {ui::kKeyboardAnimationDurationUserInfoKey, 0.25},
         {ui::kKeyboardAnimationCurveUserInfoKey, curve}},
        [&](double h) {
          height = h;
          if (const auto* running = ui::currentAnimation()) moved = *running;
        });
    ASSERT_TRUE(moved);
    EXPECT_EQ(height, 300);
    EXPECT_EQ(moved->duration, 0.25);
    // The curve's number sits 16 bits up in the animation options, as in UIKit: 7 becomes 458752
    // and 3 becomes 196608. Shifting the raw number also carries 7, which has no named curve
    // option.
    EXPECT_EQ(moved->options, static_cast<uint32_t>(curve) << 16);
    // The same damping and velocity as for showing the panel, so only the duration and the curve
    // are the keyboard's.
    EXPECT_EQ(moved->springDamping, 1.0);
    EXPECT_EQ(moved->springVelocity, 0.5);
  }
  alert->dismiss();
}

}  // namespace
