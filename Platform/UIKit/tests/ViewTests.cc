/*
 * Exercises views both directly and through simulated input: autoresizing, tint inheritance,
 * coordinate conversion, hit testing, animation timing, touch delivery and rotation. The tint
 * tests use views that count their notifications, and reset the counts once the tree is built. The
 * touch tests let delegates, views and actions append to one shared log, whose order shows who
 * heard of a touch first. Animation completions are brought about by advancing the clock or
 * draining the main run loop.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/UIKit/BarButtonItem.h"
#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/DeviceInfo.h"
#include "Platform/UIKit/GestureRecognizer.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/NavigationItem.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using ViewTest = testing::InterfaceTest;

TEST_F(ViewTest, AutoresizingFollowsTheSuperview) {
  // The parent grows by 100 across and 50 down, and the mask says which parts of each axis take up
  // that growth. Parts without a flag keep their length: with a flexible top margin y goes from 20
  // to 70 and the height stays at 40.
  struct Case {
    const char* name;
    uint32_t mask;
    Rect expected;  // child (10, 20, 30, 40) in a 100 x 100 parent grown to 200 x 150
  } cases[] = {
      {"none", kAutoresizingNone, Rect(10, 20, 30, 40)},
      {"flexible width", kAutoresizingFlexibleWidth, Rect(10, 20, 130, 40)},
      {"flexible left margin", kAutoresizingFlexibleLeftMargin, Rect(110, 20, 30, 40)},
      {"flexible left and top margins", kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleTopMargin,
       Rect(110, 70, 30, 40)},
      {"flexible size", kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight, Rect(10, 20, 130, 90)},
      // Both margins share the growth in proportion to their lengths (10 : 60).
      {"flexible side margins", kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleRightMargin,
       Rect(10 + 100.0 * 10 / 70, 20, 30, 40)},
  };
  for (const auto& c : cases) {
    auto parent = View::make(Rect(0, 0, 100, 100));
    auto child = View::make(Rect(10, 20, 30, 40));
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child);
    // This change of size is what moves the child, so its mask and its parent have to be set
    // before it.
    parent->setFrame(Rect(0, 0, 200, 150));
    Rect f = child->frame();
    // The proportional case expects 10 + 1000 / 70, about 24.29, which a double can't hold
    // exactly; hence the tolerance.
    EXPECT_NEAR(f.minX(), c.expected.minX(), 1e-9) << c.name;
    EXPECT_NEAR(f.minY(), c.expected.minY(), 1e-9) << c.name;
    EXPECT_NEAR(f.width(), c.expected.width(), 1e-9) << c.name;
    EXPECT_NEAR(f.height(), c.expected.height(), 1e-9) << c.name;
  }
}

TEST_F(ViewTest, TintIsInheritedUntilSet) {
  auto parent = View::make(Rect(0, 0, 100, 100));
  auto child = View::make(Rect(0, 0, 10, 10));
  parent->addSubview(child);
  auto orange = Color::withRGBA(1, 0.5, 0);
  auto green = Color::withRGBA(0, 1, 0);
  // With no tint set on the view or above it, the system blue comes back.
  EXPECT_TRUE(child->tintColor()->isEqual(*Color::withRGBA(0, 122 / 255.0, 1)));
  parent->setTintColor(orange);
  EXPECT_TRUE(child->tintColor()->isEqual(*orange));
  child->setTintColor(green);
  // The child now has a tint of its own, so a change further up must not reach it.
  parent->setTintColor(Color::red());
  EXPECT_TRUE(child->tintColor()->isEqual(*green));
}

// A view that counts what it is told about its tint and keeps the tint it
// was told last.
struct TintWatcher : View {
  int told = 0;
  ColorPtr shown;
  void tintColorDidChange() override {
    ++told;
    // Read during the call itself, so `shown` also proves that the new tint is already in force
    // when the view is told.
    shown = tintColor();
  }
};

TEST_F(ViewTest, AViewIsToldItsTintWhenItJoinsOrLeavesATreeOfAnotherTint) {
  auto brown = Color::withRGBA(0.35, 0.29, 0.25);
  auto tinted = View::make(Rect(0, 0, 100, 100));
  tinted->setTintColor(brown);
  auto alsoBrown = View::make(Rect(0, 0, 100, 100));
  alsoBrown->setTintColor(Color::withRGBA(0.35, 0.29, 0.25));
  auto plain = View::make(Rect(0, 0, 100, 100));

  // Built apart, as a screen builds its parts before adding them.
  auto view = View::make<TintWatcher>();
  auto inner = View::make<TintWatcher>();
  auto ownTint = View::make<TintWatcher>();
  ownTint->setTintColor(Color::red());
  auto underOwn = View::make<TintWatcher>();
  view->addSubview(inner);
  view->addSubview(ownTint);
  ownTint->addSubview(underOwn);
  EXPECT_EQ(underOwn->told, 1) << "it joined a red view";
  EXPECT_EQ(inner->told, 0) << "the system tint";
  // Building the tree has already told some of them, so the counts start again from zero.
  for (auto* v : {view.get(), inner.get(), ownTint.get(), underOwn.get()}) v->told = 0;
  // In the order of the tree: the first two inherit from outside, the last two stand under the red
  // of `ownTint` and should stay at 0 from here on.
  auto told = [&] {
    return std::vector<int>{view->told, inner->told, ownTint->told, underOwn->told};
  };

  plain->addSubview(view);
  EXPECT_EQ(told(), (std::vector<int>{0, 0, 0, 0})) << "the same system tint";
  view->removeFromSuperview();
  EXPECT_EQ(told(), (std::vector<int>{0, 0, 0, 0})) << "leaving a tree of the system tint";
  tinted->addSubview(view);
  EXPECT_EQ(told(), (std::vector<int>{1, 1, 0, 0})) << "the views that inherit it, once";
  EXPECT_TRUE(inner->shown->isEqual(*brown));
  // Goes straight from one parent to the other, with no removal between. The two browns are
  // separate objects with equal components, so staying silent here takes a comparison by value,
  // not by pointer.
  alsoBrown->insertSubview(view, 0);
  EXPECT_EQ(told(), (std::vector<int>{1, 1, 0, 0})) << "an equal tint";
  view->removeFromSuperview();
  EXPECT_EQ(told(), (std::vector<int>{2, 2, 0, 0})) << "back to the system tint";
  EXPECT_TRUE(inner->shown->isEqual(*Color::withRGBA(0, 122 / 255.0, 1)));
  // With a null sibling the view is still added, and it is told of the brown as it would be by
  // addSubview.
  tinted->insertSubviewBelow(view, nullptr);
  EXPECT_EQ(told(), (std::vector<int>{3, 3, 0, 0}));
  EXPECT_TRUE(view->shown->isEqual(*brown));
}

// A view that gives itself a tint of its own as it leaves its superview
// is told of it once, by the setting: its leaving changes no tint it
// inherits.
struct TintedOnLeaving : TintWatcher {
  void didMoveToSuperview() override {
    // Called on joining as well as on leaving; the superview is null only in the second case, so
    // joining sets no tint.
    if (!superview()) setTintColor(Color::gray());
  }
};

TEST_F(ViewTest, AViewTintingItselfAsItLeavesIsToldOnce) {
  auto tinted = View::make(Rect(0, 0, 100, 100));
  tinted->setTintColor(Color::withRGBA(0.35, 0.29, 0.25));
  auto leaving = View::make<TintedOnLeaving>();
  tinted->addSubview(leaving);
  // Joining the brown parent may be told as well, and that is not what is counted here.
  leaving->told = 0;
  leaving->removeFromSuperview();
  // Two changes meet in the removal, the loss of the inherited brown and the new gray, and they
  // must add up to one call.
  EXPECT_EQ(leaving->told, 1);
  EXPECT_TRUE(leaving->shown->isEqual(*Color::gray()));
}

TEST_F(ViewTest, GeometryConversionsAndHitTesting) {
  auto window = std::make_shared<Window>();
  window->setHidden(false);
  auto outer = View::make(Rect(10, 20, 200, 200));
  auto inner = View::make(Rect(5, 5, 50, 50));
  window->addSubview(outer);
  outer->addSubview(inner);
  // A null view stands for window coordinates: 10 + 5 across and 20 + 5 down give {15, 25}.
  EXPECT_EQ(inner->convertPointTo({0, 0}, nullptr), (Point{15, 25}));
  EXPECT_EQ(inner->convertPointFrom({15, 25}, nullptr), (Point{0, 0}));
  // Towards `outer` just the offset of `inner` counts: 1 + 5 = 6 on both axes, with the size
  // unchanged.
  EXPECT_EQ(inner->convertRectTo(Rect(1, 1, 2, 2), outer.get()), Rect(6, 6, 2, 2));
  // {20, 30} is {5, 5} inside `inner`. As `inner` and then `outer` drop out below, the hit falls
  // to the next view behind, in the end the window itself.
  EXPECT_EQ(window->hitTest({20, 30}), inner.get());
  inner->setUserInteractionEnabled(false);
  EXPECT_EQ(window->hitTest({20, 30}), outer.get());
  outer->setHidden(true);
  EXPECT_EQ(window->hitTest({20, 30}), window.get());
  // Being hidden or closed to touches doesn't take a view out of its window; removal does.
  EXPECT_EQ(inner->window(), window.get());
  inner->removeFromSuperview();
  EXPECT_EQ(inner->window(), nullptr);
}

TEST_F(ViewTest, AnimationsApplyAtOnceAndCompleteOnTheClock) {
  auto view = View::make(Rect(0, 0, 10, 10));
  std::vector<double> completions;
  View::animate(0.3, [&] { view->setAlpha(0); }, [&](bool finished) {
    EXPECT_TRUE(finished);
    completions.push_back(0.3);
  });
  // The completion waits for the delay as well as the duration: 0.5 + 0.2 = 0.7 seconds.
  View::animate(0.2, 0.5, kAnimationOptionNone, [&] { view->setAlpha(0.5); },
                [&](bool) { completions.push_back(0.7); });
  EXPECT_EQ(view->alpha(), 0.5);  // the final state of both, at once
  dispatch::RunLoop::main().drain();
  EXPECT_TRUE(completions.empty());
  // The clock stops just before and just after each completion: 0.29 and 0.31 around the first,
  // then 0.71 past the second.
  advance(0.29);
  EXPECT_TRUE(completions.empty());
  advance(0.02);
  EXPECT_EQ(completions, std::vector<double>{0.3});
  advance(0.4);
  EXPECT_EQ(completions, (std::vector<double>{0.3, 0.7}));

  // Without animations the completion still comes, on the next turn.
  completions.clear();
  View::performWithoutAnimation([&] {
    // The duration of 5 seconds drops out: draining the loop brings the completion without any
    // advance of the clock.
    View::animate(5, [&] { view->setAlpha(1); }, [&](bool) { completions.push_back(0); });
  });
  dispatch::RunLoop::main().drain();
  EXPECT_EQ(completions, std::vector<double>{0});
}

// Lets touches through until `refuse` is set, so that one test can see the same recognizer take a
// tap and then miss one.
class RefusingDelegate : public GestureRecognizerDelegate {
 public:
  bool refuse = false;
  bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, Point) override { return !refuse; }
};

// Records who saw a touch, in order.
struct TouchLog {
  std::vector<std::string> seen;
};

// Logs each touch its recognizer is offered and refuses it, which leaves the touch to the view
// below. The log is held by reference and has to outlive the delegate.
class WatchingDelegate : public GestureRecognizerDelegate {
 public:
  WatchingDelegate(TouchLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, Point) override {
    log_.seen.push_back(name_);
    return false;  // sees the touch, never takes it
  }

 private:
  TouchLog& log_;
  std::string name_;
};

// Logs the start of a touch and answers with `takes_` whether it keeps it. It displays no text, so
// matchesText gives Input a word to find it by.
class TouchTakingView : public View {
 public:
  TouchTakingView(TouchLog& log, bool takes) : View(Rect(0, 0, 60, 30)), log_(log), takes_(takes) {}
  bool touchesBegan(Point) override {
    log_.seen.push_back("touchesBegan");
    return takes_;
  }
  bool matchesText(const std::string& text) const override { return text == "taker"; }

 private:
  TouchLog& log_;
  bool takes_;
};

TEST_F(ViewTest, ATouchReachesTheRecognizersAboveThenTheTappedView) {
  auto root = std::make_shared<ViewController>();
  show(root);
  TouchLog log;
  auto watcher = std::make_shared<WatchingDelegate>(log, "screen recognizer");
  auto recognizer = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { log.seen.push_back("fired"); });
  recognizer->setDelegate(watcher);
  root->view()->addGestureRecognizer(recognizer);

  // A view that takes the touch: the recognizer above heard of it first.
  auto taker = std::make_shared<TouchTakingView>(log, true);
  root->view()->addSubview(taker);
  EXPECT_TRUE(Input::tap("taker"));
  // There is no "fired", because the delegate turned the touch down on behalf of its recognizer.
  EXPECT_EQ(log.seen, (std::vector<std::string>{"screen recognizer", "touchesBegan"}));

  // A button: the recognizer hears of the touch and the button still acts.
  taker->removeFromSuperview();
  log.seen.clear();
  auto button = Button::withType(ButtonType::System);
  button->setTitle("Act");
  button->setFrame(Rect(0, 100, 80, 30));
  button->addTarget(nullptr, [&](Control&) { log.seen.push_back("button"); }, kControlEventTouchUpInside);
  root->view()->addSubview(button);
  EXPECT_TRUE(Input::tap("Act"));
  EXPECT_EQ(log.seen, (std::vector<std::string>{"screen recognizer", "button"}));

  // A bar button: the bar's ancestors' recognizers hear of it too.
  auto nav = std::make_shared<NavigationController>(std::make_shared<ViewController>());
  nav->topViewController()->navigationItem().setRightBarButtonItem(
      BarButtonItem::withTitle("Go", BarButtonItemStyle::Plain, [&](BarButtonItem&) { log.seen.push_back("item"); }));
  show(nav);
  // The recognizer now sits on the navigation controller's own view, above the bar, and not on the
  // bar or the item.
  nav->view()->addGestureRecognizer(recognizer);
  log.seen.clear();
  EXPECT_TRUE(Input::pressBarButton("Go"));
  EXPECT_EQ(log.seen, (std::vector<std::string>{"screen recognizer", "item"}));
}

TEST_F(ViewTest, TapAndLongPressRecognizers) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto target = View::make(Rect(10, 10, 100, 40));
  target->setAccessibilityIdentifier("target");
  // Covers the whole target, so a tap on its text meets the label before anything else.
  auto caption = std::make_shared<Label>(Rect(0, 0, 100, 40));
  caption->setText("Caption");
  target->addSubview(caption);
  root->view()->addSubview(target);

  int taps = 0;
  auto tap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& g) {
    // A tap reports just once, when it is complete, so the action never sees an earlier state.
    EXPECT_EQ(g.state(), GestureRecognizerState::Ended);
    ++taps;
  });
  auto delegate = std::make_shared<RefusingDelegate>();
  tap->setDelegate(delegate);
  target->addGestureRecognizer(tap);
  // The label takes no touches; the tap reaches the recognizer of its superview.
  EXPECT_TRUE(Input::tap("Caption"));
  EXPECT_EQ(taps, 1);
  delegate->refuse = true;
  // With the touch refused nobody acts on the tap, so Input reports failure and the count stands
  // still.
  EXPECT_FALSE(Input::tap("target"));
  EXPECT_EQ(taps, 1);

  std::vector<GestureRecognizerState> states;
  auto press = std::make_shared<LongPressGestureRecognizer>(
      [&](GestureRecognizer& g) { states.push_back(g.state()); });
  press->setMinimumPressDuration(1.0);
  // The tap recognizer on the same view still refuses touches at this point, so it plays no part
  // in the long presses.
  target->addGestureRecognizer(press);
  EXPECT_FALSE(Input::longPress("Caption", 0.5));  // too short
  EXPECT_TRUE(states.empty());
  EXPECT_TRUE(Input::longPress("Caption", 1.5));
  // A long press that lasts calls its action twice, at its start and at its end, unlike a tap.
  EXPECT_EQ(states, (std::vector<GestureRecognizerState>{GestureRecognizerState::Began,
                                                         GestureRecognizerState::Ended}));
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Keeps each size it is told of, in order, and passes the call on so that the base class still
// does its own part.
class SizeRecorder : public ViewController {
 public:
  std::vector<Size> sizes;
  void viewWillTransitionToSize(Size size) override {
    sizes.push_back(size);
    ViewController::viewWillTransitionToSize(size);
  }
};

TEST_F(ViewTest, RotationResizesWindowsAndKeepsCornerViewsInPlace) {
  auto root = std::make_shared<SizeRecorder>();
  show(root);
  Rect screen = Screen::main().bounds();
  // Places the view 14 from the right edge and 8 from the bottom. The flexible left and top
  // margins take up any change of size, so these two distances should survive the rotation.
  auto corner = View::make(Rect(screen.width() - 50 - 14, screen.height() - 50 - 8, 50, 50));
  corner->setAutoresizingMask(kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleTopMargin);
  root->view()->addSubview(corner);

  DeviceInfo::current().setOrientation(ns::DeviceOrientation::LandscapeLeft);
  Rect turned = Screen::main().bounds();
  // Turning to landscape swaps the width and height of the screen.
  EXPECT_EQ(turned.size, (Size{screen.height(), screen.width()}));
  EXPECT_EQ(window_->frame(), turned);
  // A single entry: the controller hears of the rotation once, and with the new size, not the old.
  EXPECT_EQ(root->sizes, std::vector<Size>{turned.size});
  EXPECT_EQ(corner->frame().maxX(), turned.width() - 14);
  EXPECT_EQ(corner->frame().maxY(), turned.height() - 8);
}

}  // namespace
}  // namespace ui
