/*
 * Holds the digits typed so far and keeps the circles and the bottom buttons in step with them. A
 * tap on the keypad arrives in pinNumPadViewNumberTapped(), which adds the digit and, once the
 * entry is full, asks the delegate whether it is valid. A valid entry is reported after a short
 * pause; a wrong one shakes the circles, is cleared and is then reported. The right bottom button
 * changes its role with the state, so code that changes the input or a button setting must finish
 * with updateBottomButtons(). The delegate is held weakly and locked for each use.
 */
#include "Notes/QBPinView.h"

#include <algorithm>
#include <cmath>

#include "Notes/NTLocalized.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/DeviceInfo.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/Screen.h"

namespace {

bool pad() { return ui::DeviceInfo::current().isPad(); }

// A system button with a title is at least this high.
constexpr double kBottomButtonHeight = 30;
// A short title still gets a button of two fifths of the width to tap.
constexpr double kBottomButtonMinimumWidthShare = 0.4;

std::shared_ptr<ui::Button> makeBottomButton() {
  auto button = ui::Button::withType(ui::ButtonType::System);
  button->titleLabel().setFont(ui::Font::systemFont(16));
  button->titleLabel().setLineBreakMode(ui::LineBreakMode::TruncateTail);
  button->titleLabel().setAdjustsFontSizeToFitWidth(true);
  button->titleLabel().setMinimumScaleFactor(0.5);
  return button;
}

}  // namespace

std::shared_ptr<QBPinView> QBPinView::make(std::weak_ptr<QBPinViewDelegate> delegate) {
  auto view = std::make_shared<QBPinView>();
  view->delegate_ = delegate;
  auto asked = delegate.lock();
  // The delegate is asked while the view has no subviews yet, so its answer must not depend on the
  // view's size or input. Without a delegate the length is 1. The number of circles is fixed from
  // here on.
  view->build(asked ? asked->pinLengthForPinView(*view) : 1);
  return view;
}

void QBPinView::build(size_t pinLength) {
  if (pad()) {
    paddingPromptCircles_ = 22;
    paddingCirclesNumPad_ = 52;
  } else if (ui::Screen::main().bounds().height() <= 480) {
    paddingPromptCircles_ = 15.5;
    paddingCirclesNumPad_ = 14;
    // Negative, so on a short screen the bottom buttons move up into the last row of the keypad,
    // at the sides of the 0.
    paddingNumPadButton_ = -7.5;
  } else {
    paddingPromptCircles_ = 22.5;
    paddingCirclesNumPad_ = 41.5;
    paddingNumPadButton_ = 19;
  }

  promptLabel_ = std::make_shared<ui::Label>();
  promptLabel_->setTextAlignment(ui::TextAlignment::Center);
  promptLabel_->setFont(ui::Font::systemFont(pad() ? 22 : 18));
  promptLabel_->setAdjustsFontSizeToFitWidth(true);
  promptLabel_->setMinimumScaleFactor(0.5);
  addSubview(promptLabel_);
  // One line of the prompt's font, whatever the prompt says.
  ui::Label sample;
  sample.setFont(promptLabel_->font());
  sample.setText("Enter Passcode");
  promptHeight_ = std::ceil(sample.sizeThatFits(ui::Size{0, 0}).height);

  inputCirclesView_ = std::make_shared<QBPinInputCirclesView>(pinLength);
  addSubview(inputCirclesView_);

  numPadView_ = QBPinNumPadView::make(std::static_pointer_cast<QBPinView>(shared_from_this()));
  // A colour set before the keypad existed did not reach it, so it is passed on here.
  numPadView_->setBackgroundColor(backgroundColor());
  addSubview(numPadView_);

  // On a phone the titles meet the keypad's outer edges; on a pad each
  // button stands centred under its column, its title centred with it.
  bottomButton_ = makeBottomButton();
  if (!pad()) bottomButton_->setContentHorizontalAlignment(ui::ControlContentHorizontalAlignment::Right);
  addSubview(bottomButton_);
  bottomButton2_ = makeBottomButton();
  if (!pad()) bottomButton2_->setContentHorizontalAlignment(ui::ControlContentHorizontalAlignment::Left);
  // The view owns the button, so the action holds the view weakly to avoid a cycle.
  std::weak_ptr<QBPinView> weak = std::static_pointer_cast<QBPinView>(shared_from_this());
  // This button has one action for good and is bound once; the action of bottomButton_ is left to
  // updateBottomButtons().
  bottomButton2_->addTarget(
      this,
      [weak](ui::Control&) {
        if (auto self = weak.lock()) self->custom();
      },
      ui::kControlEventTouchUpInside);
  addSubview(bottomButton2_);

  // Must come after the circles and the keypad are made, as intrinsicContentSize() dereferences
  // both.
  setFrame(ui::Rect(ui::Point{0, 0}, intrinsicContentSize()));
  updateBottomButtons();
}

double QBPinView::promptHeight() const { return promptHeight_; }

double QBPinView::bottomButtonHeight() const { return kBottomButtonHeight; }

ui::Size QBPinView::intrinsicContentSize() const {
  ui::Size circles = inputCirclesView_->intrinsicContentSize();
  ui::Size keypad = numPadView_->intrinsicContentSize();
  double height = promptHeight() + circles.height + keypad.height + paddingPromptCircles_ + paddingCirclesNumPad_;
  // On a pad the buttons stand beside the 0 and add no height. On a taller phone with a prompt of
  // 22 points the sum is 22 + 12.5 + 339 + 22.5 + 41.5 + 19 + 30 = 486.5.
  if (!pad()) height += paddingNumPadButton_ + bottomButtonHeight();
  return {keypad.width, height};
}

// Stacks prompt, circles and keypad from the top with the gaps chosen in build(), using the same
// terms as intrinsicContentSize(); a change to one needs the same change in the other.
void QBPinView::layoutSubviews() {
  double width = bounds().width();
  double y = 0;
  promptLabel_->setFrame(ui::Rect(0, y, width, promptHeight()));
  y += promptHeight() + paddingPromptCircles_;
  ui::Size circles = inputCirclesView_->intrinsicContentSize();
  inputCirclesView_->setFrame(ui::Rect((width - circles.width) / 2, y, circles.width, circles.height));
  y += circles.height + paddingCirclesNumPad_;
  ui::Size keypad = numPadView_->intrinsicContentSize();
  numPadView_->setFrame(ui::Rect((width - keypad.width) / 2, y, keypad.width, keypad.height));
  y += keypad.height;

  double h = bottomButtonHeight();
  if (pad()) {
    // Beside the zero key, under the outer columns, on the bottom edge.
    double d = QBPinNumButton::diameter();
    bottomButton_->setFrame(ui::Rect(width - d, bounds().height() - h, d, h));
    bottomButton2_->setFrame(ui::Rect(0, bounds().height() - h, d, h));
  } else {
    double minimum = kBottomButtonMinimumWidthShare * width;
    // In a width of 265 the minimum is 106: a title needing 60 points gets 106, one needing 150
    // gets 150, and one needing 300 is held to 265 and has to shrink or truncate.
    double rightWidth = std::min(width, std::max(minimum, bottomButton_->sizeThatFits({}).width));
    double leftWidth = std::min(width, std::max(minimum, bottomButton2_->sizeThatFits({}).width));
    y += paddingNumPadButton_;
    bottomButton_->setFrame(ui::Rect(width - rightWidth, y, rightWidth, h));
    bottomButton2_->setFrame(ui::Rect(0, y, leftWidth, h));
  }
}

void QBPinView::setBackgroundColor(ui::ColorPtr color) {
  ui::View::setBackgroundColor(color);
  // The keypad is missing until build() has made it, and the colour may be set before that.
  if (numPadView_) numPadView_->setBackgroundColor(color);
}

void QBPinView::setCustomButtonTitle(const std::string& title) {
  customButtonTitle_ = title;
  updateBottomButtons();
}

void QBPinView::setDisableCancel(bool disable) {
  disableCancel_ = disable;
  updateBottomButtons();
}

void QBPinView::setDisableSecurityQuestion(bool disable) {
  disableSecurityQuestion_ = disable;
  updateBottomButtons();
}

// Chooses one role for the right button by priority: Delete while there is input, then Cancel,
// then the question, and hidden when both of those are disabled. Safe to call repeatedly, since it
// works from the current state alone.
void QBPinView::updateBottomButtons() {
  std::weak_ptr<QBPinView> weak = std::static_pointer_cast<QBPinView>(shared_from_this());
  auto bind = [&](void (QBPinView::*action)()) {
    bottomButton_->addTarget(
        this,
        [weak, action](ui::Control&) {
          if (auto self = weak.lock()) ((*self).*action)();
        },
        ui::kControlEventTouchUpInside);
  };
  // The old action has to go first. Actions add up, so without this a tap after several digits
  // would run deleteDigit() more than once, or an earlier Cancel along with it.
  bottomButton_->removeTarget(this, ui::kControlEventTouchUpInside);
  bool empty = input_.empty();
  if (!empty) {
    bottomButton_->setHidden(false);
    bottomButton_->setTitle(NTLocalized("Delete"));
    bind(&QBPinView::deleteDigit);
  } else if (!disableCancel_) {
    bottomButton_->setHidden(false);
    bottomButton_->setTitle(NTKitLocalized("Cancel"));
    bind(&QBPinView::cancel);
  } else if (!disableSecurityQuestion_) {
    bottomButton_->setHidden(false);
    bottomButton_->setTitle("?");
    bind(&QBPinView::question);
  } else {
    bottomButton_->setHidden(true);
    bottomButton_->setTitle("");
  }
  bottomButton2_->setTitle(customButtonTitle_);
  // The custom button gives way as soon as a digit is typed and returns when the input is empty
  // again.
  bottomButton2_->setHidden(!empty || customButtonTitle_.empty());
  // The new titles may need other widths on a phone.
  setNeedsLayout();
}

void QBPinView::resetInput() {
  input_.clear();
  inputCirclesView_->unfillAllCircles();
  updateBottomButtons();
}

void QBPinView::custom() {
  if (auto delegate = delegate_.lock()) delegate->customButtonTappedInPinView(*this);
}

void QBPinView::cancel() {
  if (auto delegate = delegate_.lock()) delegate->cancelButtonTappedInPinView(*this);
}

void QBPinView::question() {
  if (auto delegate = delegate_.lock()) delegate->questionButtonTappedInPinView(*this);
}

void QBPinView::deleteDigit() {
  if (input_.size() >= 2) {
    input_.pop_back();
    // After the removal the size is the index of the digit just dropped: "123" becomes "12" and
    // circle 2 is emptied.
    inputCirclesView_->unfillCircleAtPosition(input_.size());
    updateBottomButtons();
  } else {
    // With one digit or none, clearing everything gives the same result and is harmless on an
    // empty entry.
    resetInput();
  }
}

void QBPinView::pinNumPadViewNumberTapped(QBPinNumPadView&, unsigned number) {
  auto delegate = delegate_.lock();
  // The length is asked for again at each tap and is at least 1, so an entry can always become
  // full. Should it exceed the length given at build time, the extra digits have no circle to
  // fill.
  size_t length = delegate ? std::max<size_t>(1, delegate->pinLengthForPinView(*this)) : 1;
  // The input stays full during the pause or the shake, and further digits are dropped here until
  // it is shortened or cleared.
  if (input_.size() >= length) return;
  // The keypad sends 0 to 9, one character each, so the string's size is the count of digits.
  input_ += std::to_string(number);
  inputCirclesView_->fillCircleAtPosition(input_.size() - 1);
  updateBottomButtons();
  if (input_.size() < length) return;

  std::weak_ptr<QBPinView> weak = std::static_pointer_cast<QBPinView>(shared_from_this());
  // Answered at once, within the tap. Without a delegate no entry is valid, and the first digit
  // leads straight to the shake.
  bool valid = delegate && delegate->pinViewIsPinValid(*this, input_);
  if (valid) {
    // The full circles stay a moment; taps meanwhile find the entry full.
    dispatch::Queue::main()->afterSeconds(kValidEntryPause, [weak] {
      auto self = weak.lock();
      if (!self) return;
      // The delegate is looked up again after the pause, as it may have gone by then. The input is
      // not cleared on this path.
      if (auto d = self->delegate_.lock()) d->correctPinWasEnteredInPinView(*self);
    });
    return;
  }
  // The block is stored in the circles view, which this view owns, so it too captures weakly.
  inputCirclesView_->shakeWithCompletion([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before the delegate hears of it, so the delegate finds an empty entry, ready for the
    // next try.
    self->resetInput();
    if (auto d = self->delegate_.lock()) d->incorrectPinWasEnteredInPinView(*self);
  });
}

// The value itself is of no interest: initialising it runs the registration during static
// initialisation.
const bool QBPinView::runtimeClass_ = rt::registerClassMembers<QBPinView>(
    {rt::objectMember("delegate_", &QBPinView::delegate_),
     rt::objectMember("promptLabel_", &QBPinView::promptLabel_),
     rt::objectMember("inputCirclesView_", &QBPinView::inputCirclesView_),
     rt::objectMember("numPadView_", &QBPinView::numPadView_),
     rt::objectMember("bottomButton_", &QBPinView::bottomButton_),
     rt::objectMember("bottomButton2_", &QBPinView::bottomButton2_)});
