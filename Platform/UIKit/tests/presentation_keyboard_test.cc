// What is typed goes to what is in front: a text view being typed into
// gives up the keyboard while a controller presented over it shows, and
// takes it back once that goes, unless it no longer takes typing or what
// came after it (a picker an action presents) is in front. A context
// presentation (search results) leaves its field typing.
#include <gtest/gtest.h>

#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using PresentationKeyboardTest = testing::InterfaceTest;

TEST_F(PresentationKeyboardTest, AnInputBehindAPresentationTakesTheKeyboardBackOnceItGoes) {
  enum class Meanwhile { Nothing, ReadOnly, PresentAnother, Context };
  struct Case {
    const char* name;
    Meanwhile meanwhile;
    bool typingBehind;  // while the presented controller shows
    bool typingAfter;   // once it went
  };
  const Case cases[] = {
      {"an alert", Meanwhile::Nothing, false, true},
      {"the input made read-only", Meanwhile::ReadOnly, false, false},
      {"another controller presented by the action", Meanwhile::PresentAnother, false, false},
      {"a context presentation", Meanwhile::Context, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (window_) window_->setHidden(true);
    auto root = std::make_shared<ViewController>();
    show(root);
    auto text = std::make_shared<TextView>(Rect(0, 100, 390, 300));
    root->view()->addSubview(text);
    ASSERT_TRUE(text->becomeFirstResponder());
    ASSERT_TRUE(Keyboard::shared().isVisible());

    std::shared_ptr<ViewController> presented;
    if (c.meanwhile == Meanwhile::Context) {
      presented = std::make_shared<ViewController>();
      presented->setModalPresentationStyle(ModalPresentationStyle::OverCurrentContext);
    } else {
      auto alert = AlertController::make("Insert Photo", "", AlertControllerStyle::ActionSheet);
      std::weak_ptr<ViewController> weakRoot = root;
      alert->addAction(AlertAction::make("Next", AlertActionStyle::Default, [&, weakRoot](AlertAction&) {
        if (c.meanwhile == Meanwhile::PresentAnother) weakRoot.lock()->presentViewController(std::make_shared<ViewController>(), false);
      }));
      presented = alert;
    }
    root->presentViewController(presented, false);
    advance(1);
    EXPECT_EQ(Keyboard::shared().isVisible(), c.typingBehind);
    EXPECT_EQ(Input::type("x"), c.typingBehind) << Input::lastFailure();
    if (c.meanwhile == Meanwhile::ReadOnly) text->setEditable(false);

    if (c.meanwhile == Meanwhile::Context) presented->dismissViewController(false);
    else ASSERT_TRUE(Input::tap("Next")) << Input::lastFailure();
    advance(1);
    EXPECT_EQ(text->isFirstResponder(), c.typingAfter);
    EXPECT_EQ(Keyboard::shared().isVisible(), c.typingAfter);
    if (root->presentedViewController()) root->dismissViewController(false);
    advance(1);
  }
}

// Counts how often the text view is asked to begin editing.
class AskedToEdit : public TextViewDelegate {
 public:
  int asked = 0;
  bool textViewShouldBeginEditing(TextView&) override {
    ++asked;
    return true;
  }
};

// Once the alert goes, an input the action typed into meanwhile keeps the
// keyboard; one the action took off the screen is not even asked to
// begin editing.
TEST_F(PresentationKeyboardTest, AnInputBehindAPresentationLeavesTheKeyboardToWhatTheActionChose) {
  enum class Meanwhile { OtherInput, Removed };
  struct Case {
    const char* name;
    Meanwhile meanwhile;
  };
  for (const Case& c : {Case{"another input took the keyboard", Meanwhile::OtherInput},
                        Case{"the input taken off the screen", Meanwhile::Removed}}) {
    SCOPED_TRACE(c.name);
    if (window_) window_->setHidden(true);
    auto root = std::make_shared<ViewController>();
    show(root);
    auto text = std::make_shared<TextView>(Rect(0, 100, 390, 200));
    auto other = std::make_shared<TextView>(Rect(0, 400, 390, 200));
    root->view()->addSubview(text);
    root->view()->addSubview(other);
    auto delegate = std::make_shared<AskedToEdit>();
    text->setDelegate(delegate);
    ASSERT_TRUE(text->becomeFirstResponder());
    delegate->asked = 0;

    auto alert = AlertController::make("Move to", "", AlertControllerStyle::ActionSheet);
    alert->addAction(AlertAction::make("Next", AlertActionStyle::Default, [&](AlertAction&) {
      if (c.meanwhile == Meanwhile::OtherInput) other->becomeFirstResponder();
      else text->removeFromSuperview();
    }));
    root->presentViewController(alert, false);
    advance(1);
    ASSERT_TRUE(Input::tap("Next")) << Input::lastFailure();
    advance(1);
    EXPECT_FALSE(text->isFirstResponder());
    EXPECT_EQ(other->isFirstResponder(), c.meanwhile == Meanwhile::OtherInput);
    EXPECT_EQ(delegate->asked, 0);
  }
}

}  // namespace
}  // namespace ui
