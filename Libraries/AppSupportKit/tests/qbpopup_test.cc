// Popups: where each animation type starts and ends, the dimming, the
// order of the appearance callbacks and the dismissed block, and the view
// a popup from a child controller covers, and what the dimming keeps from
// a tap.
#include <gtest/gtest.h>

#include "Libraries/AppSupportKit/QBPopupViewController.h"
#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

namespace popups = QBPopupViewController;

// Notes each appearance callback with the popup view's frame and the
// background's alpha at that moment.
class RecordingPopup : public ui::ViewController {
 public:
  // The event list is borrowed and must outlive the popup's last callback. The tests declare it
  // before the popup and run the exit to its end before leaving scope.
  explicit RecordingPopup(std::vector<std::string>* events) : events_(events) {}
  // The fixed 200 by 100 size is what the expected positions rest on, such as -200 for just off
  // the left edge and -100 for just above the top.
  void loadView() override { setView(std::make_shared<ui::View>(ui::Rect(0, 0, 200, 100))); }
  void viewWillAppear(bool animated) override { note("willAppear", animated); }
  void viewDidAppear(bool animated) override { note("didAppear", animated); }
  void viewWillDisappear(bool animated) override { note("willDisappear", animated); }
  void viewDidDisappear(bool animated) override { note("didDisappear", animated); }

  std::shared_ptr<QBPopupBackgroundView> background;
  std::vector<ui::Rect> frames;  // the popup view's frame at each callback

 private:
  // Adds one entry to each list, so the same index in both means the same moment.
  void note(const char* what, bool animated) {
    events_->push_back(std::string(what) + (animated ? " YES" : " NO"));
    frames.push_back(view()->frame());
  }
  std::vector<std::string>* events_;
};

class QBPopupTest : public ui::testing::InterfaceTest {
 protected:
  QBPopupTest() {
    root_ = std::make_shared<ui::ViewController>();
    show(root_);
  }
  ui::Size source() { return root_->view()->bounds().size; }
  std::shared_ptr<ui::ViewController> root_;
};

TEST_F(QBPopupTest, EachTypeEntersAndLeavesOverTheDimmedScreen) {
  // On a source of 320 by 480, for example, cx is (320 - 200) / 2 = 60 and cy is (480 - 100) / 2 =
  // 190. Computing them from the real bounds keeps the table independent of the screen's size.
  const double sw = source().width, sh = source().height, cx = (sw - 200) / 2, cy = (sh - 100) / 2;
  struct Case {
    int32_t type;
    ui::Point start;
    ui::Point end;  // from the centre
    double dimming;  // the background's alpha once in
  };
  // Side entries start a whole source width away, while an exit to the left goes only as far as
  // the popup's own width: type 5 on a 320-wide source runs from -320 to -200. Types 0 and 9 lie
  // just outside the slide range of 1 to 8; both stay in the centre, fade, and dim to half.
  const std::vector<Case> cases = {
      {1, {cx, sh}, {cx, -100}, 1},     {2, {cx, sh}, {cx, sh}, 1},   {3, {cx, -100}, {cx, -100}, 1},
      {4, {cx, -100}, {cx, sh}, 1},     {5, {-sw, cy}, {-200, cy}, 1}, {6, {-sw, cy}, {sw, cy}, 1},
      {7, {sw, cy}, {-200, cy}, 1},     {8, {sw, cy}, {sw, cy}, 1},   {0, {cx, cy}, {cx, cy}, 0.5},
      {9, {cx, cy}, {cx, cy}, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    std::vector<std::string> events;
    auto popup = std::make_shared<RecordingPopup>(&events);
    // The block adds to both lists as note() does, which keeps their indexes in step. It captures
    // locals of this loop turn by reference, so it has to run, and be let go, before the turn
    // ends.
    popups::presentPopupViewController(*root_, popup, c.type, [&] {
      events.push_back("dismissed block");
      popup->frames.push_back(popup->view()->frame());
      EXPECT_TRUE(popup->view()->superview()) << "the block runs as the exit starts";
    });
    ui::View* overlay = root_->view()->viewWithTag(popups::kOverlayViewTag);
    ASSERT_TRUE(overlay);
    auto background = popups::qb_popupBackgroundView(*root_);
    ASSERT_TRUE(background);
    EXPECT_EQ(background->superview(), overlay);
    EXPECT_EQ(popup->view()->superview(), overlay);
    EXPECT_EQ(popup->view()->tag(), popups::kPopupViewTag);
    EXPECT_EQ(root_->view()->tag(), popups::kSourceViewTag);
    EXPECT_EQ(popups::qb_presentingViewController(*popup), root_);
    EXPECT_EQ(popups::qb_popupViewController(*root_), popup);

    // Only viewWillAppear has run so far, and its frame is the one place where the start position
    // can be seen: by the time the call returns, the view's frame is already the centred end
    // state.
    ASSERT_EQ(popup->frames.size(), 1u);
    EXPECT_EQ(popup->frames[0].origin, c.start) << "where it enters from";
    EXPECT_EQ(popup->view()->frame(), ui::Rect(cx, cy, 200, 100)) << "centred";
    EXPECT_DOUBLE_EQ(background->alpha(), c.dimming);
    EXPECT_DOUBLE_EQ(popup->view()->alpha(), 1);
    advance(0.4);

    popups::dismissPopupViewControllerWithAnimationType(*root_, c.type);
    // The links between the controllers and the stored block are cleared as the exit begins,
    // although the views stay in the tree until it ends.
    EXPECT_EQ(popups::qb_popupViewController(*root_), nullptr);
    EXPECT_FALSE(popups::qb_dismissedBlock(*root_));
    EXPECT_DOUBLE_EQ(background->alpha(), 0);
    // Outside the slide range the popup fades along with the background.
    if (c.type < 1 || c.type > 8) {
      EXPECT_DOUBLE_EQ(popup->view()->alpha(), 0);
    }
    EXPECT_TRUE(popup->view()->superview()) << "until the exit ends";
    advance(0.4);
    EXPECT_FALSE(popup->view()->superview());
    EXPECT_FALSE(root_->view()->viewWithTag(popups::kOverlayViewTag));

    // The callbacks report NO even though the popup moves on the clock.
    EXPECT_EQ(events, (std::vector<std::string>{"willAppear NO", "didAppear NO", "willDisappear NO",
                                                "dismissed block", "didDisappear NO"}));
    // Four callbacks and the block. Index 2 is viewWillDisappear, still at the centre; index 3 is
    // the block, which runs once the frame has been set to its exit position.
    ASSERT_EQ(popup->frames.size(), 5u);
    EXPECT_EQ(popup->frames[2].origin, ui::Point(cx, cy));
    EXPECT_EQ(popup->frames[3].origin, c.end) << "where it leaves to";
  }
}

TEST_F(QBPopupTest, ASideExitKeepsTheHeightItHasWhenDismissed) {
  std::vector<std::string> events;
  auto popup = std::make_shared<RecordingPopup>(&events);
  popups::presentPopupViewController(*root_, popup, 7);
  advance(1);
  // Moves the popup away from the centre after it has entered. The exit must take its height, 40,
  // from the current frame and not work out the centred one again; only x changes, to minus the
  // width.
  popup->view()->setFrame(ui::Rect(50, 40, 200, 100));
  popups::dismissPopupViewControllerWithAnimationType(*root_, 7);
  EXPECT_EQ(popup->view()->frame(), ui::Rect(-200, 40, 200, 100));
  // Lets the exit finish while the event list is alive, since viewDidDisappear still writes to it.
  advance(1);
}

TEST_F(QBPopupTest, APopupFromAChildCoversItsOutermostParent) {
  auto child = std::make_shared<ui::ViewController>();
  root_->addChildViewController(child);
  // Smaller than the root, so the overlay's frame tells which of the two views it was sized to.
  child->view()->setFrame(ui::Rect(0, 0, 100, 100));
  root_->view()->addSubview(child->view());
  child->didMoveToParentViewController(root_.get());

  std::vector<std::string> events;
  auto popup = std::make_shared<RecordingPopup>(&events);
  popups::presentPopupViewController(*child, popup, 2);
  ui::View* overlay = root_->view()->viewWithTag(popups::kOverlayViewTag);
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->superview(), root_->view().get());
  EXPECT_EQ(overlay->frame(), root_->view()->bounds());
  // The overlay goes to the root's view, but the popup stays tied to the child that presented it,
  // and it is the child that must be passed when dismissing.
  EXPECT_EQ(popups::qb_presentingViewController(*popup), child);

  // The action form: a button tagged with a slide type picks it.
  auto button = std::make_shared<ui::Button>();
  button->setTag(3);
  // It entered as type 2, which would leave at the bottom. The exit follows the type given at
  // dismissal, independent of the one used to enter.
  popups::dismissPopupViewControllerWithAnimation(*child, button.get());
  EXPECT_EQ(popup->view()->frame().origin.y, -100) << "type 3 leaves at the top";
  advance(1);
  EXPECT_FALSE(root_->view()->viewWithTag(popups::kOverlayViewTag));
}

// The dimming lies over the whole screen but the popup: a tap by name
// reaches a button of the popup, never one of the screen behind it, and
// the screen takes taps again once the popup has gone.
TEST_F(QBPopupTest, WhatLiesBehindTheDimmingTakesNoTap) {
  int behind = 0, onPopup = 0;
  auto button = [](const std::string& title, ui::Rect frame, int* presses) {
    auto b = ui::Button::withType(ui::ButtonType::System);
    b->setTitle(title);
    b->setFrame(frame);
    b->addTarget(nullptr, [presses](ui::Control&) { ++*presses; }, ui::kControlEventTouchUpInside);
    return b;
  };
  root_->view()->addSubview(button("Behind", ui::Rect(10, 10, 80, 30), &behind));
  std::vector<std::string> events;
  auto popup = std::make_shared<RecordingPopup>(&events);
  // Asking for the view loads it ahead of presentation, so the button is in place before the popup
  // is shown. The same popup object serves both passes of the loop.
  popup->view()->addSubview(button("Close", ui::Rect(10, 10, 80, 30), &onPopup));
  // One slide with full dimming and one fade with half: what keeps taps out is the overlay,
  // however strong its dimming.
  for (int32_t type : {2, 0}) {
    SCOPED_TRACE("type " + std::to_string(type));
    popups::presentPopupViewController(*root_, popup, type);
    advance(1);
    EXPECT_FALSE(ui::Input::tap("Behind"));
    EXPECT_EQ(behind, 0);
    EXPECT_TRUE(ui::Input::tap("Close"));
    EXPECT_EQ(onPopup, 1);
    // The counters are set back so that the second pass can expect exactly one press again.
    onPopup = 0;
    popups::dismissPopupViewControllerWithAnimationType(*root_, type);
    advance(1);
    EXPECT_TRUE(ui::Input::tap("Behind"));
    EXPECT_EQ(behind, 1);
    behind = 0;
  }
}

}  // namespace
