// What an action waits for before it returns: the transitions it set off,
// one starting another included, within a bound; and, when asked, the
// animations still under way.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// Settling moves the clock through a pace that notes each step; after
// each, an answer comes back from another queue to the main queue, as a
// reply the app waited for would.
struct PacedAnswers {
  std::vector<double> steps;
  int answered = 0;
  std::function<void()> onAnswer;
};

class PacedSettleTest : public SettleTest {
 protected:
  PacedSettleTest() {
    Input::setSettlePace([paced = paced_, queue = queue_](double seconds) {
      paced->steps.push_back(seconds);
      Input::advance(seconds);
      queue->async([paced] {
        dispatch::Queue::main()->async([paced] {
          ++paced->answered;
          if (paced->onAnswer) paced->onAnswer();
        });
      });
    });
  }
  ~PacedSettleTest() override {
    Input::setSettlePace(nullptr);
    queue_->sync([] {});
    dispatch::RunLoop::main().drain();
    paced_->onAnswer = nullptr;
  }
  std::shared_ptr<PacedAnswers> paced_ = std::make_shared<PacedAnswers>();
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("answers");
};

// An answer that comes while the settling time passes is run before the
// action ends, and so is the presentation it starts, and nothing more
// moves the clock once nothing is under way. However long transitions go
// on starting one another, every answer handed back meanwhile is run.
TEST_F(PacedSettleTest, AnAnswerHandedBackWhileSettlingRunsWithWhatItStarts) {
  auto root = std::make_shared<Labelled>("Notes");
  show(root);
  auto alert = std::make_shared<Labelled>("Synced");
  auto alertShown = std::make_shared<bool>(false);
  std::weak_ptr<Labelled> weakRoot = root;
  paced_->onAnswer = [paced = std::weak_ptr<PacedAnswers>(paced_), weakRoot, alert, alertShown] {
    auto root = weakRoot.lock();
    if (root && paced.lock()->answered == 1)
      root->presentViewController(alert, true, [alertShown] { *alertShown = true; });
  };
  Input::settle();
  EXPECT_TRUE(*alertShown);
  EXPECT_EQ(paced_->answered, 2);
  ASSERT_EQ(paced_->steps.size(), 2u);
  EXPECT_EQ(paced_->steps[0], Input::settleTime());
  EXPECT_NEAR(paced_->steps[1], ViewController::kTransitionDuration, 1e-6);

  root->dismissViewController(false);
  paced_->onAnswer = nullptr;
  paced_->steps.clear();
  paced_->answered = 0;
  auto chain = std::make_shared<Chain>();
  chain->root = root;
  presentAgain(chain);
  Input::settle();
  EXPECT_GT(chain->presented, 1);
  EXPECT_EQ(size_t(paced_->answered), paced_->steps.size());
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
