// A rejected passcode is wiped from the screen before the delegate hears of
// it: whatever the delegate does then (count a try, lock the app, end the
// screen) meets an empty entry, never the digits just rejected.
#include <gtest/gtest.h>

#include "Notes/QBPinViewController.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

// Rejects every entry; notes what the screen shows at each call.
struct WitnessDelegate : QBPinViewControllerDelegate {
  bool retry = true;
  std::vector<std::string> seen;  // "<call>: <input>|<circles>|<right button>"

  void note(const char* call, QBPinViewController& pin) {
    auto* view = pin.pinView();
    seen.push_back(std::string(call) + ": " + view->input() + "|" + view->inputCirclesView().screenText() + "|" +
                   view->bottomButton().currentTitle());
  }
  size_t pinLengthForPinViewController(QBPinViewController&) override { return 4; }
  bool pinViewControllerIsPinValid(QBPinViewController&, const std::string&) override { return false; }
  bool userCanRetryInPinViewController(QBPinViewController& pin) override {
    note("retry?", pin);
    return retry;
  }
  void incorrectPinEnteredInPinViewController(QBPinViewController& pin) override { note("incorrect", pin); }
  void pinViewControllerWillDismissAfterPinEntryWasUnsuccessful(QBPinViewController& pin) override {
    note("will-dismiss", pin);
  }
};

class PinScreenResetOrderTest : public ui::testing::InterfaceTest {
 protected:
  PinScreenResetOrderTest() {
    root_ = std::make_shared<ui::ViewController>();
    show(root_);
  }
  std::shared_ptr<ui::ViewController> root_;
};

TEST_F(PinScreenResetOrderTest, TheEntryIsEmptiedBeforeTheDelegateIsTold) {
  for (bool retry : {true, false}) {
    SCOPED_TRACE(retry ? "may retry" : "may not retry");
    auto delegate = std::make_shared<WitnessDelegate>();
    delegate->retry = retry;
    auto pin = std::make_shared<QBPinViewController>(delegate);
    pin->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    root_->presentViewController(pin, false);
    ui::Input::settle();
    auto& pad = pin->pinView()->numPadView();
    for (unsigned digit : {9u, 8u, 7u, 6u}) pad.numberButtonTapped(*pad.buttons()[digit]);
    advance(0.3);  // past the shake
    advance(ui::ViewController::kTransitionDuration);
    // What an empty entry shows, as the screen shows it now.
    std::string emptied = "|○ ○ ○ ○|" + pin->pinView()->bottomButton().currentTitle();
    ASSERT_EQ(pin->pinView()->input(), "");
    std::vector<std::string> expected = {"retry?: " + emptied};
    expected.push_back(retry ? "incorrect: " + emptied : "will-dismiss: " + emptied);
    EXPECT_EQ(delegate->seen, expected);
    if (retry) root_->dismissViewController(false);
    ui::Input::settle();
  }
}

}  // namespace
