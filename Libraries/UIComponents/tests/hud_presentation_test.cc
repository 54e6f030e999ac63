#include <thread>

#include "Libraries/UIComponents/tests/hud_test_support.h"
#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/Input.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Clock.h"

namespace {

using Names = std::vector<std::string>;

TEST_F(HudTest, GraceTimeKeepsAShortTaskFromShowingAtAll) {
  QBProgressHUD::setGraceTimeInterval(1.0);
  QBProgressHUD::showWithStatus("Working");
  settle(0.5);
  EXPECT_FALSE(QBProgressHUD::isVisible());
  EXPECT_TRUE(hud().hasGraceTimer());
  QBProgressHUD::dismiss();
  settle(3);
  EXPECT_FALSE(QBProgressHUD::isVisible());
  EXPECT_FALSE(hud().hasGraceTimer());
  // Nothing ever appeared.
  for (const auto& name : names()) {
    EXPECT_NE(name, QBProgressHUDWillAppearNotification);
    EXPECT_NE(name, QBProgressHUDDidAppearNotification);
  }
}

TEST_F(HudTest, GraceTimeShowsALongTaskOnceItPasses) {
  QBProgressHUD::setGraceTimeInterval(1.0);
  QBProgressHUD::show();
  settle(0.9);
  EXPECT_FALSE(QBProgressHUD::isVisible());
  settle(0.5);
  EXPECT_TRUE(QBProgressHUD::isVisible());
  EXPECT_EQ(names(), (Names{QBProgressHUDWillAppearNotification, QBProgressHUDDidAppearNotification}));
}

TEST_F(HudTest, StatusImageStaysForItsDisplayDurationThenDismissesItself) {
  QBProgressHUD::showSuccessWithStatus("Saved");
  settle(1);
  EXPECT_TRUE(QBProgressHUD::isVisible());
  EXPECT_TRUE(hud().hasFadeOutTimer());
  settle(3.5);  // 4.5 s in: the minimum of 5 s still holds it
  EXPECT_TRUE(QBProgressHUD::isVisible());
  settle(1.5);
  EXPECT_FALSE(QBProgressHUD::isVisible());
  EXPECT_EQ(hud().superview(), nullptr);
}

TEST_F(HudTest, DismissAfterNestedShowsFollowsTheActivityCount) {
  QBProgressHUD::showWithStatus("One");
  QBProgressHUD::showWithStatus("Two");
  settle(0.5);
  EXPECT_EQ(hud().activityCount(), 2u);
  QBProgressHUD::popActivity();
  settle(1);
  EXPECT_TRUE(QBProgressHUD::isVisible());
  EXPECT_EQ(hud().activityCount(), 1u);
  QBProgressHUD::popActivity();
  settle(1);
  EXPECT_FALSE(QBProgressHUD::isVisible());
  EXPECT_EQ(hud().activityCount(), 0u);

  // dismiss ends every activity at once.
  QBProgressHUD::show();
  QBProgressHUD::show();
  QBProgressHUD::show();
  settle(0.5);
  EXPECT_EQ(hud().activityCount(), 3u);
  QBProgressHUD::dismiss();
  settle(1);
  EXPECT_EQ(hud().activityCount(), 0u);
  EXPECT_FALSE(QBProgressHUD::isVisible());
}

TEST_F(HudTest, ProgressCountsAnActivityOnlyAtZero) {
  struct Case {
    float progress;
    uint64_t count;
  };
  for (const Case& c : {Case{0.0f, 1}, Case{0.5f, 0}, Case{-1.0f, 1}}) {
    QBProgressHUD::showProgress(c.progress, std::string("Reading"));
    settle(0.5);
    EXPECT_EQ(hud().activityCount(), c.count) << c.progress;
    EXPECT_EQ(hud().progress(), c.progress);
    QBProgressHUD::dismiss();
    settle(1);
    EXPECT_EQ(hud().activityCount(), 0u);
  }
}

TEST_F(HudTest, StatusImageOverASpinnerKeepsTheCountUntilItDismissesItself) {
  QBProgressHUD::show();
  settle(0.5);
  QBProgressHUD::showSuccessWithStatus("Done");
  settle(0.5);
  EXPECT_EQ(hud().activityCount(), 1u);
  settle(6);
  EXPECT_FALSE(QBProgressHUD::isVisible());
  EXPECT_EQ(hud().activityCount(), 0u);
}

TEST_F(HudTest, DisplayDurationFollowsTheLengthOfTheText) {
  struct Case {
    QBProgressHUD::Status text;
    double minimum, maximum, expected;
  };
  const double inf = std::numeric_limits<double>::max();
  const std::string hundred(100, 'x');
  const std::string hundredUtf16 = std::string(50, 'x') + std::string(25, 'y') + [] {
    std::string s;
    for (int i = 0; i < 25; ++i) s += "\xC3\xA9";  // é: two UTF-8 bytes, one UTF-16 unit
    return s;
  }();
  const Case cases[] = {
      {hundred, 5, inf, 6.5},
      {hundredUtf16, 5, inf, 6.5},
      {std::string(""), 5, inf, 5.0},
      {std::nullopt, 5, inf, 5.0},
      {std::nullopt, 0, inf, 0.5},
      {std::string(10, 'a'), 0, inf, 1.1},
      {hundred, 5, 2, 2.0},
  };
  for (const Case& c : cases) {
    QBProgressHUD::setMinimumDismissTimeInterval(c.minimum);
    QBProgressHUD::setMaximumDismissTimeInterval(c.maximum);
    EXPECT_DOUBLE_EQ(QBProgressHUD::displayDurationForString(c.text), c.expected)
        << (c.text ? *c.text : "(none)") << " min " << c.minimum << " max " << c.maximum;
  }
}

TEST_F(HudTest, NotificationsArriveInOrderWithTheStatus) {
  QBProgressHUD::showWithStatus("Restoring backup...");
  settle(1);
  QBProgressHUD::dismiss();
  settle(1);
  QBProgressHUD::show();
  settle(1);
  QBProgressHUD::dismiss();
  settle(1);
  const auto got = events();
  ASSERT_EQ(got.size(), 8u);
  const struct {
    const char* name;
    bool object;
    const char* status;
  } want[] = {
      {QBProgressHUDWillAppearNotification, true, "Restoring backup..."},
      {QBProgressHUDDidAppearNotification, true, "Restoring backup..."},
      {QBProgressHUDWillDisappearNotification, false, "Restoring backup..."},
      {QBProgressHUDDidDisappearNotification, true, "Restoring backup..."},
      {QBProgressHUDWillAppearNotification, true, ""},
      {QBProgressHUDDidAppearNotification, true, ""},
      {QBProgressHUDWillDisappearNotification, false, ""},
      {QBProgressHUDDidDisappearNotification, true, ""},
  };
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].hasObject, want[i].object) << i;
    EXPECT_EQ(got[i].status, want[i].status) << i;
  }
}

TEST_F(HudTest, AShowDuringTheFadeOutKeepsTheHUDAndDropsTheCompletion) {
  QBProgressHUD::show();
  settle(1);
  bool completed = false;
  QBProgressHUD::dismissWithCompletion([&] { completed = true; });
  dispatch::RunLoop::main().drain();  // fade-out started, not finished
  QBProgressHUD::show();
  settle(2);
  EXPECT_FALSE(completed);
  EXPECT_TRUE(QBProgressHUD::isVisible());
  EXPECT_NE(hud().superview(), nullptr);
  for (const auto& name : names()) EXPECT_NE(name, QBProgressHUDDidDisappearNotification);
}

TEST_F(HudTest, DismissWithDelayWaitsThenRunsTheCompletion) {
  QBProgressHUD::show();
  settle(1);
  bool completed = false;
  QBProgressHUD::dismissWithDelay(2, [&] { completed = true; });
  settle(1.5);
  EXPECT_TRUE(QBProgressHUD::isVisible());
  EXPECT_FALSE(completed);
  settle(1);
  EXPECT_FALSE(QBProgressHUD::isVisible());
  EXPECT_TRUE(completed);
}

TEST_F(HudTest, CallsFromABackgroundThreadWaitForTheMainLoop) {
  std::thread worker([] {
    QBProgressHUD::showWithStatus("Enabling iCloud");
    QBProgressHUD::showWithStatus("Enabling iCloud");
  });
  worker.join();
  EXPECT_EQ(hud().activityCount(), 0u);
  EXPECT_EQ(hud().superview(), nullptr);
  EXPECT_TRUE(names().empty());
  settle(1);
  EXPECT_EQ(hud().activityCount(), 2u);
  EXPECT_TRUE(QBProgressHUD::isVisible());

  std::thread ender([] { QBProgressHUD::popActivity(); });
  ender.join();
  EXPECT_EQ(hud().activityCount(), 2u);
  settle(1);
  EXPECT_EQ(hud().activityCount(), 1u);
  EXPECT_TRUE(QBProgressHUD::isVisible());
}

TEST_F(HudTest, HapticsFireOncePerStatusPresentationWhenEnabled) {
  QBProgressHUD::showErrorWithStatus("Failed");
  settle(0.5);
  EXPECT_TRUE(ui::NotificationFeedbackGenerator::occurred().empty());

  QBProgressHUD::setHapticsEnabled(true);
  QBProgressHUD::showInfoWithStatus("Note", QBProgressHUDMaskType::Black);
  QBProgressHUD::showSuccessWithStatus("Saved");
  QBProgressHUD::showErrorWithStatus("Failed");
  settle(0.5);
  EXPECT_EQ(ui::NotificationFeedbackGenerator::occurred(),
            (std::vector<ui::NotificationFeedbackType>{ui::NotificationFeedbackType::Warning,
                                                       ui::NotificationFeedbackType::Success,
                                                       ui::NotificationFeedbackType::Error}));
}

TEST_F(HudTest, MaskTypeDecidesWhetherTouchesReachTheScreen) {
  QBProgressHUD::show();
  settle(1);
  EXPECT_FALSE(hud().controlView().isUserInteractionEnabled());

  QBProgressHUD::setDefaultMaskType(QBProgressHUDMaskType::Black);
  QBProgressHUD::show();
  settle(1);
  EXPECT_TRUE(hud().controlView().isUserInteractionEnabled());
  const ui::Point panel = hud().hudView().center();
  hud().controlView().performTap(hud().convertPointTo(panel, &hud().controlView()));
  hud().controlView().performTap({1, 1});
  EXPECT_EQ(names(), (Names{QBProgressHUDWillAppearNotification, QBProgressHUDDidAppearNotification,
                            QBProgressHUDDidReceiveTouchEventNotification,
                            QBProgressHUDDidTouchDownInsideNotification,
                            QBProgressHUDDidReceiveTouchEventNotification}));
}

// A tap the mask keeps from what lies under it is answered with what holds
// the screen and for how long: until its work ends for a spinner, the
// seconds left for a status picture, which goes by itself; once the HUD
// has gone the tap reaches the button.
TEST_F(HudTest, ATapTheMaskKeepsSaysWhatHoldsTheScreenAndForHowLong) {
  auto button = ui::Button::withType(ui::ButtonType::System);
  button->setTitle("Go");
  button->setFrame(ui::Rect(20, 300, 100, 44));
  bool pressed = false;
  button->addTarget(nullptr, [&](ui::Control&) { pressed = true; }, ui::kControlEventTouchUpInside);
  window_->rootViewController()->view()->addSubview(button);
  QBProgressHUD::setDefaultMaskType(QBProgressHUDMaskType::Black);
  QBProgressHUD::showWithStatus("Enabling iCloud");
  settle(0.5);
  const std::string untilItEnds = "the HUD \"Enabling iCloud\" holds the screen until its work ends (wait lets it go)";
  EXPECT_FALSE(ui::Input::tap("Go"));
  EXPECT_EQ(ui::Input::lastFailure(), "\"Go\" is out of reach: " + untilItEnds);
  EXPECT_FALSE(ui::Input::tap("Stop"));
  EXPECT_EQ(ui::Input::lastFailure(), "nothing on screen shows \"Stop\"; " + untilItEnds);

  QBProgressHUD::showSuccessWithStatus("Saved");  // shown for 5 s
  settle(1.5);
  EXPECT_FALSE(ui::Input::tap("Go"));
  EXPECT_EQ(ui::Input::lastFailure(), "\"Go\" is out of reach: the HUD \"Saved\" holds the screen for 4 s more (wait lets it go)");
  EXPECT_FALSE(pressed);
  settle(4);
  EXPECT_FALSE(QBProgressHUD::isVisible());
  EXPECT_TRUE(ui::Input::tap("Go")) << ui::Input::lastFailure();
  EXPECT_TRUE(pressed);
}

// What the mask says holds the screen names a status only where one shows
// (none given, or the label emptied through its accessor, names none), and
// counts seconds only while the HUD's own timer runs: once it has fired
// and the HUD fades out, no seconds are left to count.
TEST_F(HudTest, WhatHoldsTheScreenNamesOnlyAStatusShownAndATimerStillRunning) {
  const std::string untilItEnds = " holds the screen until its work ends (wait lets it go)";
  QBProgressHUD::show();
  settle(0.5);
  EXPECT_EQ(hud().screenHoldText(), "the HUD" + untilItEnds);
  QBProgressHUD::showWithStatus("Saving");
  settle(0.5);
  hud().statusLabel().setText("");
  EXPECT_EQ(hud().screenHoldText(), "the HUD" + untilItEnds);
  QBProgressHUD::showWithStatus("Saving");
  settle(0.5);
  hud().statusLabel().setHidden(true);  // a status no longer shown
  EXPECT_EQ(hud().screenHoldText(), "the HUD" + untilItEnds);

  QBProgressHUD::setFadeOutAnimationDuration(2);
  QBProgressHUD::showSuccessWithStatus("Saved");  // shown for 5 s
  settle(4.5);
  EXPECT_EQ(hud().screenHoldText(), "the HUD \"Saved\" holds the screen for 1 s more (wait lets it go)");
  // Its time come, the timer waits for the main run loop to run it: the
  // HUD still shows, and still says a second rather than none.
  ns::Clock::advance(1);
  EXPECT_EQ(hud().screenHoldText(), "the HUD \"Saved\" holds the screen for 1 s more (wait lets it go)");
  settle(1);  // the timer has fired: the HUD is fading out
  ASSERT_NE(hud().superview(), nullptr);
  EXPECT_EQ(hud().screenHoldText(), "the HUD \"Saved\"" + untilItEnds);
}

TEST_F(HudTest, CustomColoursSwitchTheStyleUntilAStyleIsSetAgain) {
  auto red = ui::Color::red();
  QBProgressHUD::setForegroundColor(red);
  EXPECT_EQ(hud().defaultStyle(), QBProgressHUDStyle::Custom);
  EXPECT_EQ(hud().foregroundColorForStyle(), red);
  QBProgressHUD::setDefaultStyle(QBProgressHUDStyle::Light);
  EXPECT_TRUE(hud().foregroundColorForStyle()->isEqual(*ui::Color::black()));
  QBProgressHUD::setDefaultStyle(QBProgressHUDStyle::Dark);
  EXPECT_TRUE(hud().foregroundColorForStyle()->isEqual(*ui::Color::white()));
  EXPECT_TRUE(hud().backgroundColorForStyle()->isEqual(*ui::Color::black()));
}

// The line the HUD prints on screen: its status, when one shows, and the
// share done while it shows progress; a status label left empty (by a
// caller emptying it through its accessor) adds nothing to the line.
TEST_F(HudTest, ScreenTextSaysTheStatusShownAndTheShareDone) {
  QBProgressHUD::showWithStatus("Saving backup...");
  settle(0.5);
  EXPECT_EQ(hud().screenText(), "[HUD] Saving backup...");
  QBProgressHUD::showProgress(0.7f, std::string("Uploading"));
  settle(0.5);
  EXPECT_EQ(hud().screenText(), "[HUD] Uploading 70%");
  hud().statusLabel().setText("");
  EXPECT_EQ(hud().screenText(), "[HUD] 70%");
  QBProgressHUD::show();
  settle(0.5);
  EXPECT_EQ(hud().screenText(), "[HUD]");
}

// The share done reads from 0% to 100%, a share past the end as 100%; a
// status label a caller hid adds nothing; a HUD never shown, with no label
// made yet, says only what it is.
TEST_F(HudTest, ScreenTextReadsTheShareFromNoneToAllAndOnlyAStatusShown) {
  EXPECT_EQ(std::make_shared<QBProgressHUD>()->screenText(), "[HUD]");
  const struct {
    float progress;
    const char* text;
  } cases[] = {{0.0f, "[HUD] 0%"}, {0.5f, "[HUD] 50%"}, {1.0f, "[HUD] 100%"}, {1.5f, "[HUD] 100%"}};
  for (const auto& c : cases) {
    QBProgressHUD::showProgress(c.progress);
    settle(0.5);
    EXPECT_EQ(hud().screenText(), c.text) << c.progress;
  }
  QBProgressHUD::showProgress(0.5f, std::string("Uploading"));
  settle(0.5);
  EXPECT_EQ(hud().screenText(), "[HUD] Uploading 50%");
  hud().statusLabel().setHidden(true);
  EXPECT_EQ(hud().screenText(), "[HUD] 50%");
}

}  // namespace
