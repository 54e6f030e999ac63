// The HUD's views, built on first use; every accessor re-applies the
// current settings so that a change shows at the next presentation.
#include "Libraries/UIComponents/QBIndefiniteAnimatedView.h"
#include "Libraries/UIComponents/QBProgressAnimatedView.h"
#include "Libraries/UIComponents/QBProgressHUD.h"
#include "Libraries/UIComponents/QBRadialGradientLayer.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/DrawingKit.h"

using ui::Point;
using ui::Rect;
using ui::Size;

namespace {
// The full-size control under the HUD that takes touches. The HUD owns it through controlView_, so
// it refers back weakly; a strong reference would let the two keep each other alive.
class HUDControlView : public ui::Control {
 public:
  explicit HUDControlView(std::weak_ptr<QBProgressHUD> hud) : hud_(std::move(hud)) {}
  // The input layer's tap is where the touch went down.
  bool performTap(Point location) override {
    if (auto hud = hud_.lock()) {
      // The HUD gets the location in its own coordinates. The base class still handles the tap
      // afterwards, whether or not the HUD exists.
      hud->controlViewDidReceiveTouch(hud->convertPointFrom(location, this));
    }
    return ui::Control::performTap(location);
  }
  // The mask holds the screen for the HUD, which says until when.
  std::string coverText() const override {
    auto hud = hud_.lock();
    return hud ? hud->screenHoldText() : std::string();
  }

 private:
  std::weak_ptr<QBProgressHUD> hud_;
};
}  // namespace

ui::Control& QBProgressHUD::controlView() {
  if (!controlView_) {
    controlView_ = std::make_shared<HUDControlView>(weakSelf());
    controlView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    controlView_->setBackgroundColor(ui::Color::clear());
    controlView_->setAccessibilityIdentifier("QBProgressHUDControl");
  }
  // Set on every call, so the control follows a change of the window bounds.
  controlView_->setFrame(appWindowBounds());
  return *controlView_;
}

ui::View& QBProgressHUD::backgroundView() {
  if (!backgroundView_) {
    backgroundView_ = std::make_shared<ui::View>();
    backgroundView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    // Starts fully transparent; drawRect also skips the gradient until this alpha is raised.
    backgroundView_->setAlpha(0);
  }
  if (!backgroundView_->superview()) {
    // The mask must lie beneath the panel. hudView_ is read directly so that the panel is not
    // built here; if it comes later, hudView() adds it on top.
    if (hudView_ && hudView_->superview() == this) {
      insertSubviewBelow(backgroundView_, hudView_.get());
    } else {
      addSubview(backgroundView_);
    }
  }
  backgroundView_->setFrame(bounds());

  if (defaultMaskType_ == QBProgressHUDMaskType::Gradient) {
    if (!gradientLayer_) gradientLayer_ = std::make_shared<QBRadialGradientLayer>();
    // The layer is kept when another mask type is chosen, so this flag, not the pointer, tells
    // whether the gradient applies.
    gradientInUse_ = true;
    gradientLayer_->setFrame(bounds());
    // Centres the light spot in the height the keyboard leaves free: (568 - 216) / 2 = 176.
    gradientLayer_->setGradientCenter({bounds().midX(), (bounds().height() - visibleKeyboardHeight()) / 2});
    gradientLayer_->setNeedsDisplay();
  } else {
    gradientInUse_ = false;
  }

  switch (defaultMaskType_) {
    case QBProgressHUDMaskType::Black:
      backgroundView_->setBackgroundColor(ui::Color::withWhite(0, 0.4));
      break;
    case QBProgressHUDMaskType::Custom:
      backgroundView_->setBackgroundColor(backgroundLayerColor_);
      break;
    // Gradient also lands here: its view stays clear because drawRect paints the darkening.
    default:
      backgroundView_->setBackgroundColor(ui::Color::clear());
      break;
  }
  return *backgroundView_;
}

const QBRadialGradientLayer* QBProgressHUD::backgroundRadialGradientLayer() const {
  return gradientInUse_ ? gradientLayer_.get() : nullptr;
}

// Paints the gradient in the HUD's own drawing, at the background view's alpha, so that it fades
// together with that view. It reads the fields rather than the accessors, which would change the
// view tree and request another display while drawing.
void QBProgressHUD::drawRect(const ui::Rect&) {
  const QBRadialGradientLayer* gradient = backgroundRadialGradientLayer();
  if (!gradient || !backgroundView_ || backgroundView_->isHidden() || backgroundView_->alpha() <= 0) return;
  cg::ImageContext& context = ui::drawing::current();
  if (auto picture = gradient->drawInContext(context.scale())) {
    // Saving and restoring the state keeps the alpha from reaching whatever is drawn next.
    context.saveState();
    context.setAlpha(backgroundView_->alpha());
    context.drawImage(*picture, backgroundView_->convertRectTo(gradient->frame(), this));
    context.restoreState();
  }
}

ui::VisualEffectView& QBProgressHUD::hudView() {
  if (!hudView_) {
    hudView_ = std::make_shared<ui::VisualEffectView>();
    // Without clipping, the contents would show outside the rounded corners set below.
    hudView_->setClipsToBounds(true);
    // With all four margins flexible, the panel keeps its size and relative place when the HUD is
    // resized.
    hudView_->setAutoresizingMask(ui::kAutoresizingFlexibleBottomMargin | ui::kAutoresizingFlexibleTopMargin |
                                  ui::kAutoresizingFlexibleRightMargin | ui::kAutoresizingFlexibleLeftMargin);
    hudView_->setAccessibilityIdentifier("QBProgressHUDPanel");
  }
  if (!hudView_->superview()) addSubview(hudView_);
  hudView_->layer().setCornerRadius(cornerRadius_);
  return *hudView_;
}

ui::Label& QBProgressHUD::statusLabel() {
  if (!statusLabel_) {
    statusLabel_ = std::make_shared<ui::Label>();
    statusLabel_->setBackgroundColor(ui::Color::clear());
    statusLabel_->setAdjustsFontSizeToFitWidth(true);
    statusLabel_->setTextAlignment(ui::TextAlignment::Center);
    // Zero lets the text wrap onto as many lines as it needs.
    statusLabel_->setNumberOfLines(0);
  }
  if (!statusLabel_->superview()) hudView().contentView().addSubview(statusLabel_);
  statusLabel_->setTextColor(foregroundColorForStyle());
  // Applied on every call, so updateHUDFrame measures the text with the current font.
  statusLabel_->setFont(font_);
  return *statusLabel_;
}

ui::ImageView& QBProgressHUD::imageView() {
  // A changed size setting discards the view together with its image and hidden state. Callers
  // must set these again and should not hold on to a reference returned earlier.
  if (imageView_ && imageView_->bounds().size != imageViewSize_) {
    imageView_->removeFromSuperview();
    imageView_.reset();
  }
  if (!imageView_) {
    imageView_ = std::make_shared<ui::ImageView>();
    imageView_->setFrame(Rect(0, 0, imageViewSize_.width, imageViewSize_.height));
  }
  if (!imageView_->superview()) hudView().contentView().addSubview(imageView_);
  return *imageView_;
}

// Returns the spinner of the current animation type, sized but not attached to a superview; the
// caller has to add it. One field serves both kinds, so a change of type replaces the view.
ui::View& QBProgressHUD::indefiniteAnimatedView() {
  // Reads the field so as not to build the label. The text must be set before this call, as it
  // decides which radius is used.
  const bool hasText = statusLabel_ && !statusLabel_->text().empty();
  if (defaultAnimationType_ == QBProgressHUDAnimationType::Flat) {
    // The cast gives null both when there is no spinner yet and when it is of the other kind.
    auto* spinner = dynamic_cast<QBIndefiniteAnimatedView*>(spinner_.get());
    if (!spinner) {
      if (spinner_) spinner_->removeFromSuperview();
      auto made = std::make_shared<QBIndefiniteAnimatedView>();
      spinner = made.get();
      spinner_ = made;
    }
    spinner->setStrokeColor(foregroundColorForStyle());
    spinner->setStrokeThickness(ringThickness_);
    spinner->setRadius(hasText ? ringRadius_ : ringNoTextRadius_);
  } else {
    auto* indicator = dynamic_cast<ui::ActivityIndicatorView*>(spinner_.get());
    if (!indicator) {
      if (spinner_) spinner_->removeFromSuperview();
      auto made = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::WhiteLarge);
      indicator = made.get();
      spinner_ = made;
    }
    indicator->setColor(foregroundColorForStyle());
  }
  // Comes after the radius and thickness, which determine the size; updateHUDFrame then reads the
  // resulting frame.
  spinner_->sizeToFit();
  return *spinner_;
}

// Leaves the stroke end alone, so the progress shown survives repeated calls. Like the spinner,
// the ring is not attached here.
QBProgressAnimatedView& QBProgressHUD::ringView() {
  const bool hasText = statusLabel_ && !statusLabel_->text().empty();
  if (!ringView_) ringView_ = std::make_shared<QBProgressAnimatedView>();
  ringView_->setStrokeColor(foregroundColorForStyle());
  ringView_->setStrokeThickness(ringThickness_);
  ringView_->setRadius(hasText ? ringRadius_ : ringNoTextRadius_);
  ringView_->sizeToFit();
  return *ringView_;
}

// The faint full circle behind the progress ring. It takes the same radius and thickness, so that
// the two coincide once centred on one point.
QBProgressAnimatedView& QBProgressHUD::backgroundRingView() {
  const bool hasText = statusLabel_ && !statusLabel_->text().empty();
  if (!backgroundRingView_) {
    backgroundRingView_ = std::make_shared<QBProgressAnimatedView>();
    backgroundRingView_->setStrokeEnd(1);
  }
  backgroundRingView_->setStrokeColor(foregroundColorForStyle()->withAlphaComponent(0.1));
  backgroundRingView_->setStrokeThickness(ringThickness_);
  backgroundRingView_->setRadius(hasText ? ringRadius_ : ringNoTextRadius_);
  backgroundRingView_->sizeToFit();
  return *backgroundRingView_;
}
