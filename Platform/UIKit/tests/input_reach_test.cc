// What a tap by text can reach: what lies under a view laid over the
// screen, and what the windows below a smaller window show.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

class InputReachTest : public testing::InterfaceTest {
 protected:
  void SetUp() override {
    root_ = std::make_shared<ViewController>();
    show(root_);
    auto save = Button::withType(ButtonType::System);
    save->setTitle("Save");
    save->setFrame(Rect(20, 500, 100, 44));
    save->addTarget(nullptr, [this](Control&) { ++saves_; }, kControlEventTouchUpInside);
    root_->view()->addSubview(save);
  }

  std::shared_ptr<ViewController> root_;
  int saves_ = 0;
};

// A plain view laid over the whole screen keeps touches from what lies
// under it only where it is a cover itself, or holds one and takes
// touches: a view with content but no cover (a tip) is not, nor is a view
// that takes no touches, whatever it holds (nothing inside it can take a
// touch either).
TEST_F(InputReachTest, OnlyACoverThatTakesTouchesKeepsWhatLiesUnderIt) {
  struct Case {
    const char* name;
    bool overlayTakesTouches;
    bool holdsCover;  // else a small label
    bool saveInReach;
  };
  const Case cases[] = {
      {"content without a cover", true, false, true},
      {"a cover in a view taking no touches", false, true, true},
      {"a cover in a view taking touches", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect all = root_->view()->bounds();
    auto overlay = View::make(all);
    overlay->setUserInteractionEnabled(c.overlayTakesTouches);
    if (c.holdsCover) {
      auto cover = View::make(Rect(0, 0, all.width(), all.height()));
      cover->setBackgroundColor(Color::withWhite(0, 0.3));
      overlay->addSubview(cover);
    } else {
      auto tip = std::make_shared<Label>(Rect(20, 100, 200, 30));
      tip->setText("Tap Save to keep it");
      overlay->addSubview(tip);
    }
    root_->view()->addSubview(overlay);
    saves_ = 0;
    EXPECT_EQ(Input::tap("Save"), c.saveInReach) << Input::lastFailure();
    EXPECT_EQ(saves_, c.saveInReach ? 1 : 0);
    overlay->removeFromSuperview();
  }
}

// A window over part of the screen (a banner) is looked at first, and the
// windows below it still show what is tapped elsewhere.
TEST_F(InputReachTest, AWindowOverPartOfTheScreenLeavesTheWindowsBelowInReach) {
  auto banner = std::make_shared<Window>(Rect(0, 0, Screen::main().bounds().width(), 80));
  banner->setRootViewController(std::make_shared<ViewController>());
  auto text = std::make_shared<Label>(Rect(20, 20, 200, 30));
  text->setText("Synced");
  banner->rootViewController()->view()->addSubview(text);
  banner->setWindowLevel(kWindowLevelStatusBar);
  banner->setHidden(false);
  Input::settle();
  EXPECT_TRUE(Input::find("Synced"));
  EXPECT_TRUE(Input::tap("Save")) << Input::lastFailure();
  EXPECT_EQ(saves_, 1);
  banner->setHidden(true);
}

// What holds the screen names itself in the answer to any action it keeps
// from a person: a text it covers is out of reach (matched as loosely as a
// tap matches it), a text shown nowhere is said to be nowhere.
TEST_F(InputReachTest, WhatHoldsTheScreenIsNamedInEveryAnswerItCauses) {
  struct HoldingCover : View {
    using View::View;
    std::string coverText() const override { return "the sync holds the screen"; }
  };
  auto cover = std::make_shared<HoldingCover>(root_->view()->bounds());
  root_->view()->addSubview(cover);
  Input::settle();

  EXPECT_FALSE(Input::tap("Save"));
  EXPECT_EQ(Input::lastFailure(), "\"Save\" is out of reach: the sync holds the screen");
  EXPECT_FALSE(Input::tap("Save  "));
  EXPECT_EQ(Input::lastFailure(), "\"Save  \" is out of reach: the sync holds the screen");
  EXPECT_FALSE(Input::longPress("Nowhere", 1));
  EXPECT_EQ(Input::lastFailure(), "nothing on screen shows \"Nowhere\"; the sync holds the screen");
  EXPECT_FALSE(Input::slide("Nowhere", 0.5f));
  EXPECT_EQ(Input::lastFailure(), "nothing on screen shows \"Nowhere\"; the sync holds the screen");
  EXPECT_EQ(saves_, 0);

  cover->removeFromSuperview();
  EXPECT_FALSE(Input::longPress("Nowhere", 1));
  EXPECT_EQ(Input::lastFailure(), "nothing on screen shows \"Nowhere\"");
  EXPECT_TRUE(Input::tap("Save")) << Input::lastFailure();
}

}  // namespace
}  // namespace ui
