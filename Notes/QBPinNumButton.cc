/*
 * Builds a key from a content view with one or two labels, and handles its own press feedback
 * through control events. make() is the way in: it constructs the key and then build() creates the
 * labels, which layout and colouring depend on. A touch down saves the background and swaps the
 * colours; the end of the touch fades the saved background back and then recolours the labels. The
 * tint is read again at these moments, while the corner style is read from the configuration once,
 * in build().
 */
#include "Notes/QBPinNumButton.h"

#include <cmath>
#include <cstdint>

#include "Libraries/AppSupportKit/TXConfig.h"
#include "Notes/TaggedViewSnapshot.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/DeviceInfo.h"
#include "Platform/UIKit/Font.h"

namespace {

bool pad() { return ui::DeviceInfo::current().isPad(); }

constexpr double kSquareCornerRadius = 20;

// Text heights of the labels, as the fonts measure them, rounded up.
double textHeight(const ui::Label& label) { return std::ceil(label.sizeThatFits(ui::Size{0, 0}).height); }

// A missing colour counts as clear, as does one with no opacity.
bool isClear(const std::shared_ptr<const ui::Color>& color) { return !color || color->alpha() <= 0; }

}  // namespace

// The key must be owned by a shared_ptr, since resetHighlight() calls shared_from_this(). The
// constructor alone leaves the labels null, and layoutSubviews() would dereference them.
std::shared_ptr<QBPinNumButton> QBPinNumButton::make(unsigned number, std::optional<std::string> letters) {
  auto button = std::make_shared<QBPinNumButton>(number, std::move(letters));
  button->build();
  return button;
}

QBPinNumButton::QBPinNumButton(unsigned number, std::optional<std::string> letters)
    : ui::Button(ui::ButtonType::Custom), number_(number), letters_(std::move(letters)) {}

double QBPinNumButton::diameter() { return pad() ? 82 : 75; }

std::shared_ptr<const ui::Color> QBPinNumButton::averageContentColor() {
  // Worked out at the first call and kept for the process.
  static const std::shared_ptr<const ui::Color> color = [] () -> std::shared_ptr<const ui::Color> {
    // One pixel, so drawing the view scaled down averages it.
    ui::ImagePtr pixel = snapshotOfKeyWindowViewWithTag(kTranslucentContentViewTag, ui::Size{1, 1}, 1);
    // A null result is kept by the static as well, so a later snapshot is not tried and
    // pressDown() goes on using white.
    if (!pixel || !pixel->bitmap() || pixel->bitmap()->premultipliedPixels().empty()) return nullptr;
    // Alpha, red, green, blue from the top byte down: in memory blue comes
    // first, then green and red.
    uint32_t word = pixel->bitmap()->premultipliedPixels().front();
    // For the word 0xff336699, shifts of 16, 8 and 0 give 0x33, 0x66 and 0x99, or 0.2, 0.4 and
    // 0.6.
    auto channel = [word](int shift) { return ((word >> shift) & 0xff) / 255.0; };
    // The pixel's own alpha is dropped. As the channels are premultiplied, a translucent pixel
    // comes out darker, as if laid over black.
    return ui::Color::withRGBA(channel(16), channel(8), channel(0), 1);
  }();
  return color;
}

void QBPinNumButton::build() {
  setFrame(ui::Rect(0, 0, diameter(), diameter()));
  setAccessibilityLabel(std::to_string(number_));
  bool round = TXConfig::sharedInstance().valueForGroup("app", "passcodeRoundButtons", ns::Value(false)).boolValue();
  // Half the side makes a full circle, 37.5 for a key of 75 points.
  layer().setCornerRadius(round ? diameter() / 2 : kSquareCornerRadius);
  layer().setBorderWidth(1);

  contentView_ = std::make_shared<ui::View>();
  // Touches must pass through to the button itself, or its control events would not fire over the
  // labels.
  contentView_->setUserInteractionEnabled(false);
  contentView_->setBackgroundColor(ui::Color::clear());
  addSubview(contentView_);

  numberLabel_ = std::make_shared<ui::Label>();
  numberLabel_->setText(std::to_string(number_));
  numberLabel_->setTextAlignment(ui::TextAlignment::Center);
  numberLabel_->setFont(ui::Font::systemFont(pad() ? 41 : 36));
  contentView_->addSubview(numberLabel_);
  // A string of one space still creates a label, so such a key is laid out with a letters line
  // like its neighbours. Only an absent value leaves the line out.
  if (letters_) {
    lettersLabel_ = std::make_shared<ui::Label>();
    lettersLabel_->setText(*letters_);
    lettersLabel_->setTextAlignment(ui::TextAlignment::Center);
    lettersLabel_->setFont(ui::Font::systemFont(pad() ? 11 : 9));
    contentView_->addSubview(lettersLabel_);
  }

  // The keypad's tapped action comes after these, so the key is restored
  // before the digit is handled.
  addTarget(this, [](ui::Control& c) { static_cast<QBPinNumButton&>(c).pressDown(); }, ui::kControlEventTouchDown);
  addTarget(this, [](ui::Control& c) { static_cast<QBPinNumButton&>(c).resetHighlight(); },
            ui::kControlEventTouchUpInside | ui::kControlEventTouchUpOutside | ui::kControlEventTouchCancel);
  // Has to follow the creation of the labels, because tintColorDidChange() returns early without
  // them.
  tintColorDidChange();
  setNeedsLayout();
}

void QBPinNumButton::layoutSubviews() {
  ui::Button::layoutSubviews();
  double width = bounds().width();
  double numberHeight = textHeight(*numberLabel_);
  double height = numberHeight;
  if (lettersLabel_) {
    // The digit rides 3.5 points up into the letters line (none on a pad).
    double overlap = pad() ? 0 : 3.5;
    double lettersHeight = textHeight(*lettersLabel_);
    // With text heights of 43 and 11 on a phone, the content is 43 + 11 - 3.5 = 50.5 high. The
    // digit starts at -3.5, the letters at 50.5 - 4 - 11 = 35.5, and the content itself at (75 -
    // 50.5) / 2 = 12.25 in the key.
    height = numberHeight + lettersHeight - overlap;
    numberLabel_->setFrame(ui::Rect(0, -overlap, width, numberHeight));
    double lettersBottomInset = pad() ? 6.5 : 4;
    lettersLabel_->setFrame(ui::Rect(0, height - lettersBottomInset - lettersHeight, width, lettersHeight));
  } else {
    numberLabel_->setFrame(ui::Rect(0, 0, width, numberHeight));
  }
  contentView_->setFrame(ui::Rect(0, (bounds().height() - height) / 2, width, height));
}

void QBPinNumButton::colorLabels(const std::shared_ptr<const ui::Color>& color) {
  numberLabel_->setTextColor(color);
  if (lettersLabel_) lettersLabel_->setTextColor(color);
}

void QBPinNumButton::tintColorDidChange() {
  // A call before build() finds no labels to colour; build() calls this method itself once they
  // exist.
  if (!numberLabel_) return;
  layer().setBorderColor(tintColor());
  colorLabels(tintColor());
}

void QBPinNumButton::pressDown() {
  // Read before the tint is set, otherwise the tint itself would be saved and restored.
  backgroundColorBackup_ = backgroundColor();
  setBackgroundColor(tintColor());
  std::shared_ptr<const ui::Color> textColor = backgroundColorBackup_;
  if (isClear(textColor)) {
    // Over a clear keypad the digit takes the colour behind it; with none
    // known, white stands out on the tint.
    textColor = averageContentColor();
    if (!textColor) textColor = ui::Color::white();
  }
  colorLabels(textColor);
}

void QBPinNumButton::resetHighlight() {
  auto self = std::static_pointer_cast<QBPinNumButton>(shared_from_this());
  auto restore = backgroundColorBackup_;
  // The saved colour is captured by value, so the fade does not depend on the member later on.
  // Allowing interaction lets the key take a new press during the fade. The labels change only in
  // the completion, when the tint no longer lies behind them.
  ui::View::animate(
      kHighlightFadeDuration, 0, ui::kAnimationOptionAllowUserInteraction | ui::kAnimationOptionBeginFromCurrentState,
      [self, restore] { self->setBackgroundColor(restore); },
      [self](bool) { self->colorLabels(self->tintColor()); });
}

std::string QBPinNumButton::screenText() const {
  std::string text = "[" + std::to_string(number_);
  // Letters of spaces only are left out, so the key 1 reads "[1]".
  if (letters_ && letters_->find_first_not_of(' ') != std::string::npos) text += " " + *letters_;
  return text + "]";
}

const bool QBPinNumButton::runtimeClass_ = rt::registerClassMembers<QBPinNumButton>(
    {rt::objectMember("contentView_", &QBPinNumButton::contentView_),
     rt::objectMember("numberLabel_", &QBPinNumButton::numberLabel_),
     rt::objectMember("lettersLabel_", &QBPinNumButton::lettersLabel_),
     rt::objectMember("backgroundColorBackup_", &QBPinNumButton::backgroundColorBackup_)});
