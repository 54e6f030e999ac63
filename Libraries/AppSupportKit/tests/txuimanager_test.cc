// The kit's UI manager: the topmost controller of the key window, the
// presentation queue with its popups, and the HUD with a text.
#include <gtest/gtest.h>

#include "Libraries/AppSupportKit/QBPopupViewController.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Libraries/UIComponents/QBProgressHUD.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

using ui::Input;

// Runs each test on an empty queue with a fresh root. Time moves only when a test advances or
// settles it, so the state between two steps of the queue can be inspected.
class TXUIManagerTest : public ui::testing::InterfaceTest {
 protected:
  TXUIManagerTest() {
    TXUIManager::sharedInstance().reset();
    root_ = std::make_shared<ui::ViewController>();
    show(root_);
  }
  // Requests a test left in the queue hold on to their controllers and would be tried again in the
  // next test's window.
  ~TXUIManagerTest() override { TXUIManager::sharedInstance().reset(); }

  // The title is repeated in the button's label, so that with several alerts stacked a tap can
  // name the one it means.
  static std::shared_ptr<ui::AlertController> alert(const std::string& title) {
    auto a = ui::AlertController::make(title, "", ui::AlertControllerStyle::Alert);
    a->addAction(ui::AlertAction::make("OK " + title, ui::AlertActionStyle::Default));
    return a;
  }

  std::shared_ptr<ui::ViewController> root_;
};

TEST_F(TXUIManagerTest, TopmostFollowsPresentationsAndSkipsOneBeingDismissed) {
  EXPECT_EQ(TXUIManager::topmostViewController(), root_);
  auto first = std::make_shared<ui::ViewController>();
  auto second = std::make_shared<ui::ViewController>();
  root_->presentViewController(first, false);
  first->presentViewController(second, false);
  EXPECT_EQ(TXUIManager::topmostViewController(), second);
  // Animated, so the controller stays attached while it leaves. A search that simply followed the
  // presented controllers would still return it, and anything presented on it would go away with
  // it.
  second->dismissViewController(true);
  ASSERT_TRUE(second->isBeingDismissed());
  EXPECT_EQ(TXUIManager::topmostViewController(), first);
  Input::settle();
  EXPECT_EQ(TXUIManager::topmostViewController(), first);

  // No window at all: nothing to present on.
  ui::Application::shared().reset();
  EXPECT_EQ(TXUIManager::topmostViewController(), nullptr);
}

TEST_F(TXUIManagerTest, PresentationsStackInQueueOrderEachAfterTheOneBeforeCompleted) {
  auto cover = std::make_shared<ui::ViewController>();
  // Presented without the queue, so that root and topmost controller differ. Otherwise the test
  // could not tell which of them the queue presents from.
  root_->presentViewController(cover, false);
  auto one = alert("one"), two = alert("two");
  TXUIManager::presentViewController(one, true);
  TXUIManager::presentViewController(two, false);
  EXPECT_EQ(cover->presentedViewController(), one) << "presented from the topmost controller";
  EXPECT_EQ(one->presentedViewController(), nullptr) << "the second waits for the first's completion";
  // Longer than the presentation's animation, so its completion has run and the queue has moved
  // on. The second presentation is not animated but had to wait all the same.
  advance(0.4);
  EXPECT_EQ(one->presentedViewController(), two) << "then lands on top of it";

  // Taps go from the top of the stack down, since the alert underneath is covered.
  ASSERT_TRUE(Input::tap("OK two")) << Input::lastFailure();
  ASSERT_TRUE(Input::tap("OK one")) << Input::lastFailure();
  EXPECT_EQ(cover->presentedViewController(), nullptr);
}

// Requests queued behind a running presentation are scanned together once
// it completes: the scan stops at the first presentation it starts, and
// the next waits for that one's completion in turn.
TEST_F(TXUIManagerTest, TheScanStopsAtThePresentationItStarts) {
  auto running = alert("running"), one = alert("one"), two = alert("two");
  TXUIManager::presentViewController(running, true);
  TXUIManager::presentViewController(one, true);
  TXUIManager::presentViewController(two, true);
  EXPECT_EQ(root_->presentedViewController(), running);
  EXPECT_EQ(running->presentedViewController(), nullptr) << "both wait for the running presentation";
  // The running presentation completes; the scan starts "one" and stops.
  advance(0.4);
  ASSERT_EQ(running->presentedViewController(), one);
  EXPECT_EQ(one->presentedViewController(), nullptr) << "the second waits for the first's completion";
  EXPECT_EQ(two->presentingViewController(), nullptr);
  advance(0.4);
  EXPECT_EQ(one->presentedViewController(), two);
  for (const char* ok : {"OK two", "OK one", "OK running"}) ASSERT_TRUE(Input::tap(ok)) << ok << Input::lastFailure();
}

TEST_F(TXUIManagerTest, APresentMadeBeforeTheWindowExistsWaitsForIt) {
  ui::Application::shared().reset();
  auto early = std::make_shared<ui::ViewController>();
  TXUIManager::presentViewController(early, false);
  // Several retries pass without a window. The request must survive them all, hence the count of
  // 1.
  advance(3);
  EXPECT_EQ(TXUIManager::sharedInstance().queuedRequestCount(), 1u);
  auto root = std::make_shared<ui::ViewController>();
  show(root);
  EXPECT_EQ(root->presentedViewController(), nullptr) << "looked for once a second";
  advance(1);
  EXPECT_EQ(root->presentedViewController(), early);
}

TEST_F(TXUIManagerTest, ADismissQueuedTwiceIsDroppedTheSecondTime) {
  auto shown = std::make_shared<ui::ViewController>();
  TXUIManager::presentViewController(shown, false);
  ASSERT_EQ(root_->presentedViewController(), shown);
  TXUIManager::dismissViewController(shown, true);
  TXUIManager::dismissViewController(shown, true);
  EXPECT_TRUE(shown->isBeingDismissed());
  // The dismissal under way has already left the queue, so the one request counted is the second.
  // It is judged after the first completes, finds nothing left to dismiss and is dropped.
  EXPECT_EQ(TXUIManager::sharedInstance().queuedRequestCount(), 1u) << "waits for the first dismissal";
  advance(0.4);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(TXUIManager::sharedInstance().queuedRequestCount(), 0u);
  // A dropped request gets no completion. If it marked the manager as animating, nothing would
  // clear the mark, and the present that follows would never start.
  EXPECT_FALSE(TXUIManager::sharedInstance().isAnimating());

  auto next = std::make_shared<ui::ViewController>();
  TXUIManager::presentViewController(next, false);
  EXPECT_EQ(root_->presentedViewController(), next);
}

// A dismiss with nothing to dismiss is dropped from the queue; the scan goes
// on with the request that moved up into its place.
TEST_F(TXUIManagerTest, APresentRightBehindADroppedDismissIsCarriedOut) {
  for (bool shownBefore : {true, false}) {
    SCOPED_TRACE(shownBefore ? "dismissed twice" : "never shown");
    auto shown = std::make_shared<ui::ViewController>();
    TXUIManager::presentViewController(shown, false);
    TXUIManager::dismissViewController(shown, true);
    ASSERT_TRUE(shown->isBeingDismissed());
    // Queued while that dismissal runs.
    TXUIManager::dismissViewController(shownBefore ? shown : std::make_shared<ui::ViewController>(), false);
    auto next = std::make_shared<ui::ViewController>();
    TXUIManager::presentViewController(next, false);
    // When the running dismissal completes, the queue holds the dismiss at index 0 and the present
    // at index 1. Dropping the first moves the present to index 0, so a scan that stepped on to
    // index 1 would pass it by.
    advance(0.4);
    EXPECT_EQ(root_->presentedViewController(), next);
    EXPECT_EQ(TXUIManager::sharedInstance().queuedRequestCount(), 0u);
    root_->dismissViewController(false);
    Input::settle();
  }
}

TEST_F(TXUIManagerTest, AnUnknownActionStaysQueuedWithoutBlockingTheOthers) {
  auto& manager = TXUIManager::sharedInstance();
  // Enqueued directly, because the manager's own calls just produce actions it knows. It sits at
  // the front, so the present behind it can start only if the scan steps over it.
  manager.enqueue({std::make_shared<ui::ViewController>(), "wiggle", true, 0, nullptr});
  auto shown = std::make_shared<ui::ViewController>();
  TXUIManager::presentViewController(shown, false);
  EXPECT_EQ(root_->presentedViewController(), shown);
  // Long enough for several more scans. The unknown request is neither carried out nor dropped, so
  // the count stays at 1.
  advance(5);
  EXPECT_EQ(manager.queuedRequestCount(), 1u);
}

// The interface refuses these presentations and never completes them; the
// queue must not wait for them for the rest of the process.
TEST_F(TXUIManagerTest, ARefusedPresentationDoesNotStallTheQueue) {
  // Already on screen, presented by someone else: dropped.
  auto elsewhere = std::make_shared<ui::ViewController>();
  root_->presentViewController(elsewhere, false);
  TXUIManager::presentViewController(elsewhere, true);
  // A refused presentation never reports completion, so the manager must not be left marked as
  // animating by it.
  EXPECT_FALSE(TXUIManager::sharedInstance().isAnimating());
  auto next = std::make_shared<ui::ViewController>();
  TXUIManager::presentViewController(next, false);
  EXPECT_EQ(elsewhere->presentedViewController(), next);

  // The presenter is still dismissing what it showed: tried again when free.
  root_->dismissViewController(true);
  ASSERT_TRUE(elsewhere->isBeingDismissed());
  auto pin = std::make_shared<ui::ViewController>();
  TXUIManager::presentViewController(pin, false);
  auto after = std::make_shared<ui::ViewController>();
  // Must not overtake "pin". Both wait for the retry, after which "pin" is on the root and "after"
  // on "pin".
  TXUIManager::presentViewController(after, false);
  EXPECT_EQ(pin->presentingViewController(), nullptr);
  EXPECT_FALSE(TXUIManager::sharedInstance().isAnimating());
  advance(1);
  EXPECT_EQ(root_->presentedViewController(), pin);
  EXPECT_EQ(pin->presentedViewController(), after) << "in queue order";
}

// A popup's controller: its view is a fixed-size panel.
std::shared_ptr<ui::ViewController> popup(const std::string& text) {
  auto controller = std::make_shared<ui::ViewController>();
  controller->setView(std::make_shared<ui::View>(ui::Rect(0, 0, 200, 100)));
  auto label = std::make_shared<ui::Label>(ui::Rect(0, 0, 200, 100));
  label->setText(text);
  controller->view()->addSubview(label);
  return controller;
}

// A popup is added as a subview and not presented, so presentedViewController would not reveal it.
// Having a superview is the sign that it is showing.
bool onScreen(const std::shared_ptr<ui::ViewController>& controller) {
  return controller->view()->superview() != nullptr;
}

TEST_F(TXUIManagerTest, PopupsComeOneAtATimeASecondApartAndPresentsOvertakeThem) {
  auto first = popup("first"), second = popup("second");
  int dismissed = 0;
  TXUIManager::presentPopupViewController(first, 2, [&] { ++dismissed; });
  TXUIManager::presentPopupViewController(second, 2);
  EXPECT_TRUE(onScreen(first));
  EXPECT_FALSE(onScreen(second));

  // A present queued behind the waiting popup goes first.
  auto shown = std::make_shared<ui::ViewController>();
  // Only popups wait for one another. The scan passes over the waiting one and starts this
  // presentation at once, while the first popup is still up.
  TXUIManager::presentViewController(shown, false);
  EXPECT_EQ(root_->presentedViewController(), shown);
  shown->dismissViewController(false);

  TXUIManager::dismissPopupViewController(first, 2);
  // The callback runs when the exit begins, with the popup still leaving, so it must not assume
  // that the view is gone.
  EXPECT_EQ(dismissed, 1) << "as the exit starts";
  // 0.95 s is enough for the first popup to leave but short of the one-second gap. The further 0.1
  // s makes 1.05 s, and the second popup comes in.
  advance(0.95);
  EXPECT_FALSE(onScreen(first));
  EXPECT_FALSE(onScreen(second)) << "not within a second of the last one's dismissal";
  advance(0.1);
  EXPECT_TRUE(onScreen(second));
  EXPECT_EQ(QBPopupViewController::qb_presentingViewController(*second), root_);

  // Dismissed twice: the second request finds nothing to do.
  TXUIManager::dismissPopupViewController(second, 0);
  // The second request waits behind the first and is then dropped. The checks below make sure that
  // it neither lingers in the queue nor leaves the popup flag raised.
  TXUIManager::dismissPopupViewController(second, 0);
  advance(2);
  EXPECT_FALSE(onScreen(second));
  EXPECT_FALSE(TXUIManager::sharedInstance().isPopupShowing());
  EXPECT_EQ(TXUIManager::sharedInstance().queuedRequestCount(), 0u);
}

TEST_F(TXUIManagerTest, HudShowsTheTextAndHides) {
  TXUIManager::sharedInstance().showHUDWithText("Restoring");
  // The HUD gets time to appear before it is checked, and time to fade out after hideHUD.
  advance(1);
  EXPECT_TRUE(QBProgressHUD::isVisible());
  EXPECT_EQ(QBProgressHUD::sharedView()->statusLabel().text(), "Restoring");
  TXUIManager::sharedInstance().hideHUD();
  advance(2);
  EXPECT_FALSE(QBProgressHUD::isVisible());
  // The shared view outlives the hide, so the mask type it was left with can still be read here.
  EXPECT_EQ(QBProgressHUD::sharedView()->defaultMaskType(), QBProgressHUDMaskType::Black);
}

}  // namespace
