/*
 * Builds the preview's view tree in loadView() and ends the preview by one of three exits:
 * commit(), runAction() or cancel(). Taps on the card, an action button or the backdrop lead to
 * these. The exits share acting_, which is not set back, so the first one taken wins and later
 * taps do nothing. Each calls release() before dismissViewController(), so the previewed
 * controller has left this parent before the delegate or a handler runs.
 */
#include "Platform/UIKit/PreviewController.h"

#include <algorithm>

#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/SystemColors.h"

namespace ui {

namespace {

constexpr double kMargin = 16;
constexpr double kTop = 40;  // below the status bar
constexpr double kActionHeight = 57;

// The dimmed screen around the card and the actions: a tap there puts the
// preview away.
class PreviewBackdrop : public View {
 public:
  PreviewBackdrop(const Rect& frame, PreviewController* owner) : View(frame), owner_(owner) {}
  std::string typeName() const override { return "PreviewBackdrop"; }
  bool performTap(Point) override {
    owner_->cancel();
    return true;
  }

 private:
  // A plain pointer, because the controller holds this view and a shared one would make a cycle.
  PreviewController* owner_;
};

}  // namespace

std::string PreviewCard::screenText() const { return "Preview"; }

bool PreviewCard::performTap(Point) {
  owner_->commit();
  return true;
}

PreviewController::PreviewController(std::shared_ptr<ViewController> preview,
                                     std::shared_ptr<PreviewingDelegate> delegate,
                                     std::shared_ptr<PreviewingContext> context)
    : preview_(std::move(preview)), delegate_(delegate), context_(std::move(context)) {
  setModalPresentationStyle(ModalPresentationStyle::Custom);
  // Asked once, here: the buttons and runAction() use indexes into this list. A null preview gives
  // a null cast, so no actions.
  if (auto* offers = dynamic_cast<PreviewActionItems*>(preview_.get())) actions_ = offers->previewActionItems();
}

void PreviewController::loadView() {
  Rect screen = Screen::main().bounds();
  auto backdrop = std::make_shared<PreviewBackdrop>(screen, this);
  backdrop->setOpaque(false);
  backdrop->setBackgroundColor(Color::withWhite(0, 0.4));
  setView(backdrop);

  // A screen 375 wide gives a card of 343 at x 16; one 1024 wide is held to 500, at x 262.
  double width = std::min(screen.width() - 2 * kMargin, 500.0);
  double x = (screen.width() - width) / 2;
  double actionsHeight = actions_.empty() ? 0 : kActionHeight * double(actions_.size());
  // The card's lower edge. With two actions on a screen 667 high: 667 - 16 - (114 + 8) = 529, so
  // the panel runs from 537 to 651.
  double bottom = screen.height() - kMargin - (actions_.empty() ? 0 : actionsHeight + 8);
  auto card = std::make_shared<PreviewCard>(Rect(x, kTop, width, std::max(bottom - kTop, kActionHeight)), this);
  card->setAccessibilityIdentifier("Preview");
  card->setBackgroundColor(systemBackgroundColor());
  card->layer().setCornerRadius(13);
  card->setClipsToBounds(true);
  backdrop->addSubview(card);

  if (preview_) {
    addChildViewController(preview_);
    // What the card shows is looked at, not used: a touch on it is the card's.
    auto shield = View::make(card->bounds());
    shield->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    // Set on the shield, not on the content, whose own setting must stay as it was for when
    // commit() hands the controller on.
    shield->setUserInteractionEnabled(false);
    card->addSubview(shield);
    auto content = preview_->view();
    content->setFrame(shield->bounds());
    content->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    shield->addSubview(content);
    preview_->didMoveToParentViewController(this);
  }

  if (actions_.empty()) return;
  auto panel = View::make(Rect(x, bottom + 8, width, actionsHeight));
  panel->setBackgroundColor(Color::withWhite(0.97));
  panel->layer().setCornerRadius(13);
  backdrop->addSubview(panel);
  // The buttons hang in this controller's own view, so a strong reference in their blocks would
  // keep it alive for good.
  std::weak_ptr<Responder> weak = weak_from_this();
  for (size_t i = 0; i < actions_.size(); ++i) {
    auto button = Button::withType(ButtonType::System);
    button->setTitle(actions_[i].title);
    if (actions_[i].style == AlertActionStyle::Destructive) button->setTitleColor(systemRedColor());
    button->setAccessibilityIdentifier(actions_[i].title);
    button->setFrame(Rect(0, kActionHeight * double(i), width, kActionHeight));
    button->addTarget(this, [weak, i](Control&) {
      if (auto self = std::static_pointer_cast<PreviewController>(weak.lock())) self->runAction(i);
    }, kControlEventTouchUpInside);
    panel->addSubview(button);
  }
}

void PreviewController::release() {
  // Only loadView() makes the preview a child, so this does nothing when the view was not loaded
  // or the preview has already been released.
  if (!preview_ || preview_->parentViewController() != this) return;
  // It leaves the screen with the card, whatever comes next: shown elsewhere
  // (a pop), it appears there anew.
  if (preview_->isVisible()) {
    preview_->beginAppearanceTransition(false, false);
    preview_->endAppearanceTransition();
  }
  preview_->willMoveToParentViewController(nullptr);
  if (preview_->isViewLoaded()) preview_->view()->removeFromSuperview();
  preview_->removeFromParentViewController();
}

void PreviewController::commit() {
  if (acting_) return;
  acting_ = true;
  // The block holds these copies and not `this`, so it does not depend on this controller
  // outliving the dismissal. If the delegate is already gone, the preview just closes.
  auto preview = preview_;
  auto delegate = delegate_.lock();
  auto context = context_;
  release();
  // Gone at once: what opens takes its place.
  dismissViewController(false, [preview, delegate, context] {
    if (delegate && context) delegate->commitViewController(*context, preview);
  });
}

void PreviewController::runAction(size_t index) {
  // A bad index returns before acting_ is set, leaving the preview usable.
  if (acting_ || index >= actions_.size()) return;
  acting_ = true;
  auto handler = actions_[index].handler;
  // The previewed controller lives until its action has run.
  auto preview = preview_;
  release();
  dismissViewController(true, [handler, preview] {
    if (handler) handler();
  });
}

void PreviewController::cancel() {
  if (acting_) return;
  acting_ = true;
  release();
  dismissViewController(true);
}

}  // namespace ui
