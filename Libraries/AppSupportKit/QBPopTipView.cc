/*
 * Sizes, places, shows and dismisses a tip bubble that points at a target view. Presenting adds
 * the tip to the container, then place() measures the content and settles the direction, the frame
 * and the pointer's apex, and show() applies that frame, at once or animated. bubbleFrame and
 * contentFrame are worked out from what place() stored, so they are meaningful only after it ran.
 * Every dismissal ends in finalizeDismissal, which detaches what presenting attached and clears
 * the flag that keeps a user's dismissal from running twice.
 */
#include "Libraries/AppSupportKit/QBPopTipView.h"

#include <cmath>

#include "Libraries/ErrorReport/ErrorReport.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/BarButtonItem.h"
#include "Platform/UIKit/DeviceInfo.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/Window.h"

namespace {

// The platform's duration of an animation that names none.
constexpr double kDefaultAnimationDuration = 0.2;
// How far the tip slides in from and drops out to.
constexpr double kSlideDistance = 10;

}  // namespace

QBPopTipView::QBPopTipView(const ui::Rect& frame) : ui::View(frame) {
  setOpaque(false);
  bubbleColor_ = ui::Color::withRGBA(62 / 255.0, 60 / 255.0, 154 / 255.0, 1);
  textColor_ = ui::Color::white();
  textFont_ = ui::Font::boldSystemFont(14);
  borderColor_ = ui::Color::black();
  // hasShadow_ starts false, so this call gets past the setter's same-value test and really sets
  // up the layer.
  setHasShadow(true);
}

std::shared_ptr<QBPopTipView> QBPopTipView::withTitle(std::optional<std::string> title,
                                                      std::optional<std::string> message) {
  auto tip = std::make_shared<QBPopTipView>();
  tip->title_ = std::move(title);
  tip->message_ = std::move(message);
  tip->titleFont_ = ui::Font::boldSystemFont(16);
  tip->titleColor_ = ui::Color::white();
  tip->titleAlignment_ = 1;
  // Regular weight here, whereas a tip from withMessage keeps the constructor's bold 14.
  tip->textFont_ = ui::Font::systemFont(14);
  tip->textColor_ = ui::Color::white();
  return tip;
}

std::shared_ptr<QBPopTipView> QBPopTipView::withMessage(std::string message) {
  auto tip = std::make_shared<QBPopTipView>();
  tip->message_ = message;
  // The platform's accessibility hint is kept as the label: the one text
  // the input layer reads out.
  tip->setAccessibilityLabel(std::move(message));
  return tip;
}

std::shared_ptr<QBPopTipView> QBPopTipView::withCustomView(std::shared_ptr<ui::View> customView) {
  auto tip = std::make_shared<QBPopTipView>();
  tip->customView_ = customView;
  // A null view is accepted and leaves a tip without content.
  if (customView) tip->addSubview(std::move(customView));
  return tip;
}

void QBPopTipView::setHasShadow(bool on) {
  if (on == hasShadow_) return;
  hasShadow_ = on;
  if (on) {
    layer().setShadowOffset({0, 3});
    layer().setShadowRadius(2);
    layer().setShadowColor(ui::Color::black());
    layer().setShadowOpacity(0.3);
  } else {
    layer().setShadowOpacity(0);
  }
}

// Presentation.

void QBPopTipView::presentPointingAtView(const std::shared_ptr<ui::View>& target,
                                         const std::shared_ptr<ui::View>& container, bool animated) {
  if (!target || !container) return;
  // A target already set is kept: presentPointingAtBarButtonItem stores the item first, and the
  // item's view must not replace it.
  if (!targetObject_) targetObject_ = target;
  if (dismissTapAnywhere_) {
    // Never recognises anything: its delegate (this tip) hears of every
    // touch in the container, dismisses, and lets the touch go on.
    auto recognizer = std::make_shared<ui::TapGestureRecognizer>();
    auto self = std::static_pointer_cast<QBPopTipView>(shared_from_this());
    recognizer->setDelegate(std::shared_ptr<ui::GestureRecognizerDelegate>(self));
    recognizer->setCancelsTouchesInView(false);
    dismissGestureRecognizer_ = recognizer;
    container->addGestureRecognizer(recognizer);
  }
  container->addSubview(std::static_pointer_cast<ui::View>(shared_from_this()));
  place(*target, *container);
  show(animated);
}

void QBPopTipView::presentPointingAtBarButtonItem(const std::shared_ptr<ui::BarButtonItem>& item, bool animated) {
  std::shared_ptr<ui::View> itemView = item ? item->view() : nullptr;
  ui::View* superview = itemView ? itemView->superview() : nullptr;
  ui::View* container = superview ? superview->superview() : nullptr;
  if (!container) {
    QB_REPORT("Cannot determine container view from UIBarButtonItem: " +
              (item ? "<BarButtonItem: \"" + item->displayTitle() + "\">" : std::string("(null)")));
    targetObject_.reset();
    return;
  }
  targetObject_ = item;
  presentPointingAtView(itemView, std::static_pointer_cast<ui::View>(container->shared_from_this()), animated);
}

double QBPopTipView::contentWidthLimit(double width) const {
  bool pad = ui::DeviceInfo::current().isPad();
  // Zero means no limit was set: a container 320 wide gives trunc(640 / 3) = 213 on a phone, one
  // 768 wide gives 256 on a pad. A set limit counts only while it is narrower than the container;
  // 500 in 320 gives 320 - 10 = 310 on a phone.
  if (maxWidth_ == 0) return std::trunc(pad ? width / 3 : 2 * width / 3);
  if (maxWidth_ < width) return maxWidth_;
  return width - (pad ? 20 : 10);
}

ui::Size QBPopTipView::contentSize(double widthLimit) const {
  ui::Size size;
  if (message_) {
    ui::TextDrawingOptions options;
    options.defaultFont = textFont_;
    options.alignment = static_cast<ui::TextAlignment>(textAlignment_);
    size = ui::boundingSize(ns::AttributedString(*message_), widthLimit, options);
  }
  // Replaces the message's size rather than adding to it; a title still adds its height below.
  if (customView_) size = customView_->frame().size;
  if (title_) {
    ui::TextDrawingOptions options;
    options.defaultFont = titleFont_;
    ui::Size titleSize = ui::boundingSize(ns::AttributedString(*title_), widthLimit, options);
    // The title is stacked on the content: a 120 x 20 title over a 100 x 17 message gives 120 x
    // 37.
    size = {std::max(size.width, titleSize.width), size.height + titleSize.height};
  }
  return size;
}

void QBPopTipView::place(const ui::View& target, const ui::View& container) {
  ui::Size content = contentSize(contentWidthLimit(container.frame().width()));
  // The corner radius counts as padding on each side: with the defaults, 100 x 40 of content makes
  // a 120 x 60 bubble.
  bubbleSize_ = {content.width + 2 * bubblePaddingX_ + 2 * cornerRadius_,
                 content.height + 2 * bubblePaddingY_ + 2 * cornerRadius_};

  // Where the target lies against the container decides the direction.
  const ui::View* reference = container.superview();
  if (!reference || dynamic_cast<const ui::Window*>(reference)) reference = &container;
  const ui::View* targetParent = target.superview();
  // A view's frame and centre are in its parent's coordinates, so the conversion starts from the
  // target's parent; without a parent the point is used unchanged.
  auto inView = [&](ui::Point p, const ui::View* view) {
    return targetParent ? targetParent->convertPointTo(p, view) : p;
  };
  double targetTop = inView(target.frame().origin, reference).y;
  double containerTop = container.frame().minY();
  double containerHeight = container.bounds().height();
  double pointerY;
  if (targetTop + target.bounds().height() < containerTop) {
    pointDirection_ = kPointDirectionUp;
    pointerY = 0;
  } else if (targetTop > containerTop + containerHeight) {
    pointDirection_ = kPointDirectionDown;
    pointerY = containerHeight;
  } else {
    double y0 = inView(target.frame().origin, &container).y;
    // The preference counts only for a target level with the container. In a container 480 high, a
    // 40-high target at y 100 has 380 below and 100 above, so the pointer goes up from 140; at y
    // 240 the tie points down at 240. A preference other than any or down acts as up.
    int64_t direction = preferredPointDirection_;
    if (direction == kPointDirectionAny) direction = containerHeight - y0 <= y0 ? kPointDirectionDown : kPointDirectionUp;
    pointDirection_ = direction == kPointDirectionDown ? kPointDirectionDown : kPointDirectionUp;
    pointerY = pointDirection_ == kPointDirectionDown ? y0 : y0 + target.bounds().height();
  }

  // Across: centred on the target, kept inside the container, the pointer
  // kept off the rounded corners.
  double containerWidth = container.bounds().width();
  double pointerX = inView(target.center(), &container).x;
  // With a 120-wide bubble and a target centred at 10, x comes to -50 and is raised to the side
  // padding, 2. The pointer then moves from 10 to 2 + 10 + 12 = 24, clear of the left corner.
  double x = pointerX - std::round(static_cast<float>(bubbleSize_.width / 2));
  if (x < sidePadding_) x = sidePadding_;
  if (x + bubbleSize_.width + sidePadding_ > containerWidth) x = containerWidth - bubbleSize_.width - sidePadding_;
  double p = pointerX;
  if (p - pointerSize_ < x + cornerRadius_) p = x + cornerRadius_ + pointerSize_;
  if (p + pointerSize_ > x + bubbleSize_.width - cornerRadius_) p = x + bubbleSize_.width - cornerRadius_ - pointerSize_;

  // A 60-high bubble gives 60 + 12 + 10 = 82. Pointing down, the apex lies at 80, two points short
  // of the target; pointing up it lies at 0 and the spare 10 points fall below the bubble.
  double height = bubbleSize_.height + pointerSize_ + 10;
  double y;
  if (pointDirection_ == kPointDirectionUp) {
    y = pointerY + topMargin_;
    targetPoint_ = {p - x, 0};
  } else {
    y = pointerY - height;
    targetPoint_ = {p - x, height - 2};
  }
  // The frame is wider than the bubble by the side padding on both sides, which is why bubbleFrame
  // starts at x = sidePadding_.
  finalFrame_ = ui::Rect(x - sidePadding_, y, bubbleSize_.width + 2 * sidePadding_, height).integral();
}

void QBPopTipView::show(bool animated) {
  ui::Rect final = finalFrame_;
  if (!animated) {
    setNeedsDisplay();
    setFrame(final);
    return;
  }
  if (animation_ == kAnimationPop) {
    setFrame(final);
    setAlpha(0.5);
    setTransform(ui::AffineTransform::scale(0.75, 0.75));
    // The pop grows from 0.75 to 1.1, then settles at normal size. The second step holds the tip
    // weakly, so it neither prolongs its life nor touches one already gone.
    std::weak_ptr<ui::View> weak = std::static_pointer_cast<ui::View>(shared_from_this());
    ui::View::animate(
        0.15,
        [this] {
          setTransform(ui::AffineTransform::scale(1.1, 1.1));
          setAlpha(1);
        },
        [weak](bool) {
          ui::View::animate(0.1, [weak] {
            if (auto tip = weak.lock()) tip->setTransform(ui::AffineTransform());
          });
        });
    setNeedsDisplay();
    return;
  }
  // Slide in; any other style slides too.
  setAlpha(0);
  // Starts below its place and rises: a final y of 140 begins at 150.
  setFrame(final.offsetBy(0, kSlideDistance));
  setNeedsDisplay();
  ui::View::animate(kDefaultAnimationDuration, [this, final] {
    setAlpha(1);
    setFrame(final);
  });
}

// Geometry.

ui::Rect QBPopTipView::bubbleFrame() const {
  // Works back from the apex: with a 60-high bubble and a pointer of 12, the top is 0 + 12 = 12
  // pointing up and 80 - 12 - 60 = 8 pointing down.
  double y = pointDirection_ == kPointDirectionUp ? targetPoint_.y + pointerSize_
                                                  : targetPoint_.y - pointerSize_ - bubbleSize_.height;
  return ui::Rect(sidePadding_, y, bubbleSize_.width, bubbleSize_.height);
}

ui::Rect QBPopTipView::contentFrame() const {
  // Takes off the padding and radius that place() added, so the 120 x 60 bubble gives back its 100
  // x 40 content.
  return bubbleFrame().insetBy(cornerRadius_ + bubblePaddingX_, cornerRadius_ + bubblePaddingY_);
}

void QBPopTipView::layoutSubviews() {
  // This overwrites the frame contentSize measures, so place() has to measure a custom view before
  // its first layout. Afterwards the size written back is the one measured.
  if (customView_) customView_->setFrame(contentFrame());
}

// Dismissal.

void QBPopTipView::dismissAnimated(bool animated) {
  if (!animated) return finalizeDismissal();
  // The completion holds the tip strongly, so it lives through the fade even if its owner lets go.
  auto self = std::static_pointer_cast<QBPopTipView>(shared_from_this());
  ui::View::animate(
      kDefaultAnimationDuration,
      [this] {
        setAlpha(0);
        setFrame(frame().offsetBy(0, kSlideDistance));
      },
      [self](bool) { self->finalizeDismissal(); });
}

void QBPopTipView::autoDismissAnimated(bool animated, double seconds) {
  // A second call replaces the pending timer instead of adding another.
  if (autoDismissTimer_) autoDismissTimer_->invalidate();
  // The tip owns the timer, so a strong reference in the timer's block would form a cycle.
  std::weak_ptr<QBPopTipView> weak = std::static_pointer_cast<QBPopTipView>(shared_from_this());
  ns::Dictionary userInfo;
  userInfo["animated"] = ns::Value(animated);
  autoDismissTimer_ = dispatch::Timer::scheduled(
      seconds, false,
      [weak](dispatch::Timer& timer) {
        auto tip = weak.lock();
        if (!tip) return;
        const ns::Value* flag = timer.userInfo().find("animated");
        // The flag is read before dismissing, and the timer is not touched afterwards: an
        // unanimated dismissal drops the tip's reference to it at once.
        tip->dismissAnimated(flag && flag->boolValue());
        if (auto delegate = tip->delegate()) delegate->popTipViewWasDismissedByUser(*tip);
      },
      ns::Value(std::move(userInfo)));
}

void QBPopTipView::dismissByUser() {
  // One touch may reach both the container's recognizer and the tip: the
  // second must not fade again nor tell the delegate twice.
  if (highlight_) return;
  highlight_ = true;
  setNeedsDisplay();
  auto self = std::static_pointer_cast<QBPopTipView>(shared_from_this());
  dismissAnimated(true);
  // The delegate hears as soon as the fade has been started, not when it ends; `self` keeps the
  // tip valid for the call.
  if (auto delegate = delegate_.lock()) delegate->popTipViewWasDismissedByUser(*self);
}

void QBPopTipView::finalizeDismissal() {
  auto self = shared_from_this();  // alive until the end, whoever held it
  if (autoDismissTimer_) {
    autoDismissTimer_->invalidate();
    autoDismissTimer_.reset();
  }
  if (dismissTarget_) {
    dismissTarget_->removeFromSuperview();
    dismissTarget_.reset();
  }
  if (dismissGestureRecognizer_) {
    // The recognizer sits on the container, so removing the tip alone would leave it there
    // reacting to touches.
    if (ui::View* view = dismissGestureRecognizer_->view()) view->removeGestureRecognizer(dismissGestureRecognizer_.get());
    dismissGestureRecognizer_.reset();
  }
  removeFromSuperview();
  // Cleared along with the target so that the tip can be presented again, take a new target and
  // accept another user's dismissal.
  highlight_ = false;
  targetObject_.reset();
}

// Touches and the text screen.

bool QBPopTipView::touchesBegan(ui::Point location) {
  // With tapping disabled the touch goes to the base view, whose answer is returned.
  if (disableTapToDismiss_) return ui::View::touchesBegan(location);
  dismissByUser();
  return true;
}

// disableTapToDismiss_ is not consulted here, so with dismissTapAnywhere_ on, a touch reaching the
// container's recognizer still dismisses.
bool QBPopTipView::gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&, ui::Point) {
  dismissByUser();
  return false;
}

// Both texts, as the bubble draws both: the title, then the message.
std::string QBPopTipView::screenText() const {
  std::string text = "Tip";
  bool first = true;
  // Title "Hi" and message "Tap here" give `Tip: "Hi" "Tap here"`; with neither set the result is
  // plain `Tip`.
  for (const auto* shown : {&title_, &message_}) {
    if (!*shown) continue;
    text += (first ? ": \"" : " \"") + **shown + "\"";
    first = false;
  }
  return text;
}

bool QBPopTipView::matchesText(const std::string& text) const {
  if (ui::View::matchesText(text)) return true;
  auto shows = [&](const std::optional<std::string>& s) {
    // A text of several lines is found by any of its lines, as a person reads it.
    return s && !text.empty() && (*s == text || ("\n" + *s + "\n").find("\n" + text + "\n") != std::string::npos);
  };
  return shows(title_) || shows(message_);
}

// Lists the members that hold objects, the weak delegate included; the texts, numbers and flags
// are left out.
const bool QBPopTipView::runtimeClass_ = rt::registerClassMembers<QBPopTipView>(
    {rt::objectMember("delegate_", &QBPopTipView::delegate_),
     rt::objectMember("customView_", &QBPopTipView::customView_),
     rt::objectMember("targetObject_", &QBPopTipView::targetObject_),
     rt::objectMember("bubbleColor_", &QBPopTipView::bubbleColor_),
     rt::objectMember("titleColor_", &QBPopTipView::titleColor_),
     rt::objectMember("titleFont_", &QBPopTipView::titleFont_),
     rt::objectMember("textColor_", &QBPopTipView::textColor_),
     rt::objectMember("textFont_", &QBPopTipView::textFont_),
     rt::objectMember("borderColor_", &QBPopTipView::borderColor_),
     rt::objectMember("autoDismissTimer_", &QBPopTipView::autoDismissTimer_),
     rt::objectMember("dismissTarget_", &QBPopTipView::dismissTarget_),
     rt::objectMember("dismissGestureRecognizer_", &QBPopTipView::dismissGestureRecognizer_)});
