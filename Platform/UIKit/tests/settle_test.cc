// What an action waits for before it returns: the transitions it set off,
// one starting another included, within a bound; and, when asked, the
// animations still under way.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

class Labelled : public ViewController {
 public:
  explicit Labelled(std::string text) : text_(std::move(text)) {}
  void viewDidLoad() override {
    label = std::make_shared<Label>(Rect(0, 100, 200, 30));
    label->setText(text_);
    view()->addSubview(label);
  }
  // A button showing `title` that runs `action` when tapped.
  void addButton(const std::string& title, std::function<void()> action) {
    auto button = Button::withType(ButtonType::System);
    button->setTitle(title);
    button->setFrame(Rect(0, 200, 80, 30));
    button->addTarget(nullptr, [action = std::move(action)](Control&) { action(); }, kControlEventTouchUpInside);
    view()->addSubview(button);
  }
  std::shared_ptr<Label> label;

 private:
  std::string text_;
};

// Each presentation's end dismisses, and each dismissal's end presents
// again, until told to stop.
struct Chain {
  std::weak_ptr<ViewController> root;
  int presented = 0;
  bool stop = false;
};

void presentAgain(const std::shared_ptr<Chain>& chain) {
  auto root = chain->root.lock();
  if (!root || chain->stop) return;
  root->presentViewController(std::make_shared<ViewController>(), true, [chain] {
    ++chain->presented;
    if (auto root = chain->root.lock()) root->dismissViewController(true, [chain] { presentAgain(chain); });
  });
}

class SettleTest : public testing::InterfaceTest {
 protected:
  static bool onScreen(const std::string& text) { return ScreenText::render().find(text) != std::string::npos; }
  static double uptime() { return double(ns::Clock::uptimeNanos()) / 1e9; }
};

TEST_F(SettleTest, ATapWaitsForATransitionBegunAfterAPauseAndTheOneItsEndBegins) {
  // As the lock does: a pause with the entry shown, the lock goes, and as
  // it has gone an alert comes.
  auto root = std::make_shared<Labelled>("Notes");
  show(root);
  auto lock = std::make_shared<Labelled>("Enter Passcode");
  root->presentViewController(lock, false);
  advance(1);
  auto alert = std::make_shared<Labelled>("Your passcode had been reset");
  auto alertShown = std::make_shared<bool>(false);
  // What runs later holds what it needs, even past a failed check.
  std::weak_ptr<Labelled> weakRoot = root, weakLock = lock;
  lock->addButton("Unlock", [weakRoot, weakLock, alert, alertShown] {
    dispatch::Queue::main()->afterSeconds(0.3, [weakRoot, weakLock, alert, alertShown] {
      if (auto lock = weakLock.lock())
        lock->dismissViewController(true, [weakRoot, alert, alertShown] {
          if (auto root = weakRoot.lock())
            root->presentViewController(alert, true, [alertShown] { *alertShown = true; });
        });
    });
  });
  ASSERT_TRUE(Input::tap("Unlock")) << Input::lastFailure();
  EXPECT_TRUE(*alertShown);
  EXPECT_EQ(root->presentedViewController(), alert);
  EXPECT_FALSE(onScreen("Enter Passcode")) << ScreenText::render();
  EXPECT_TRUE(onScreen("Your passcode had been reset")) << ScreenText::render();
}

TEST_F(SettleTest, TransitionsThatNeverStopStartingStillLetTheActionEnd) {
  auto root = std::make_shared<Labelled>("Root");
  show(root);
  auto chain = std::make_shared<Chain>();
  chain->root = root;
  root->addButton("Start", [chain] { presentAgain(chain); });
  double before = uptime();
  ASSERT_TRUE(Input::tap("Start")) << Input::lastFailure();
  EXPECT_GT(chain->presented, 1);
  EXPECT_LE(uptime() - before, Input::settleTime() + 3 + 0.01) << "the clock moved past the bound";
  chain->stop = true;
}

TEST_F(SettleTest, AnimationsEndOnlyWhenAskedFor) {
  // A turn longer than the settling time, then a fade at its end: an action
  // leaves them under way (what a person sees meanwhile); settling the
  // animations waits for both.
  auto root = std::make_shared<Labelled>("Turning");
  show(root);
  std::weak_ptr<Label> label = root->label;
  View::animate(1.5, nullptr, [label](bool) {
    if (auto l = label.lock()) l->setText("Fading");
    View::animate(0.25, nullptr, [label](bool) {
      if (auto l = label.lock()) l->setText("Done");
    });
  });
  Input::settle();
  EXPECT_TRUE(onScreen("Turning")) << ScreenText::render();
  Input::settleAnimations();
  EXPECT_TRUE(onScreen("\"Done\"")) << ScreenText::render();
}

}  // namespace
}  // namespace ui
