/*
 * Shows the shared item in a text view and saves that text as a note when the user presses the
 * Done button. loadView builds the views and must come before viewDidLoad, which styles them,
 * starts watching the keyboard and then loads the item. The load handler ends in one of three
 * ways: text set on the main queue, a refusal raised there, or a cancel when no item came. A
 * refusal is remembered in refusal_ and blocks saving from then on. A successful save and a cancel
 * both complete the request with no returned items.
 */
#include "Extension/ActionViewController.h"

#include "Extension/ActionItemText.h"
#include "Notes/ActionHelper.h"
#include "Notes/NTAppearance.h"
#include "Notes/NTSettings.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/ImageView.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/Screen.h"

namespace {

constexpr double kBarHeight = 44;
constexpr double kStatusBarHeight = 20;

std::string localized(const std::string& text) {
  auto bundle = ns::Bundle::mainBundle();
  // Without a main bundle the key itself is shown.
  return bundle ? bundle->localizedString(text, "", "") : text;
}

// The extension's name: the display name, else the bundle name.
std::string extensionName() {
  auto bundle = ns::Bundle::mainBundle();
  if (!bundle) return {};
  for (const char* key : {ns::Bundle::kDisplayNameKey, ns::Bundle::kNameKey}) {
    const ns::Value* value = bundle->objectForInfoDictionaryKey(key);
    // A missing, empty or non-string entry is skipped, so the next key gets its turn.
    if (value && value->isString() && !value->asString()->empty()) return *value->asString();
  }
  return {};
}

}  // namespace

// The notification center holds the two handlers until they are removed. They refer to the
// controller weakly, so being registered doesn't stop this destructor from running.
ActionViewController::~ActionViewController() {
  auto& center = ns::NotificationCenter::defaultCenter();
  center.removeObserver(keyboardWillShow_);
  center.removeObserver(keyboardWillHide_);
}

void ActionViewController::loadView() {
  ui::Rect screen = ui::Screen::main().bounds();
  auto root = ui::View::make(screen);
  root->setBackgroundColor(ui::Color::white());

  auto bar = std::make_shared<ui::NavigationBar>();
  bar->setFrame(ui::Rect(0, kStatusBarHeight, screen.width(), kBarHeight));
  bar->setAutoresizingMask(ui::kAutoresizingFlexibleWidth);
  auto item = std::make_shared<ui::NavigationItem>();
  // The controller owns the view tree, which holds the bar, its item and the buttons with their
  // handlers; a strong reference in a handler would close a cycle.
  std::weak_ptr<ActionViewController> weak =
      std::static_pointer_cast<ActionViewController>(shared());
  auto cancelButton = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem& b) {
    if (auto self = weak.lock()) self->cancel(&b);
  });
  // viewDidLoad replaces this title with the extension's name.
  auto done = ui::BarButtonItem::withTitle("Done", ui::BarButtonItemStyle::Done, [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock()) self->done();
  });
  item->setLeftBarButtonItem(cancelButton);
  item->setRightBarButtonItem(done);
  bar->setItems({item});

  // 20 + 44 = 64, the bar's lower edge; on a screen 568 points high the text view gets the
  // remaining 504.
  double top = kStatusBarHeight + kBarHeight;
  auto text = std::make_shared<ui::TextView>(ui::Rect(0, top, screen.width(), screen.height() - top));
  text->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);

  // The bar is added second and so lies above the text view.
  root->addSubview(text);
  root->addSubview(bar);
  setView(root);
  textView_ = text;
  navigationBar_ = bar;
  barItem_ = item;
  doneButton_ = done;
}

void ActionViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  if (auto text = textView()) text->setAttributedText(ns::AttributedString());
  applyAppearance();
  setUpTitleView();
  if (auto done = doneButton()) done->setTitle(extensionName());

  auto& center = ns::NotificationCenter::defaultCenter();
  std::weak_ptr<ActionViewController> weak = std::static_pointer_cast<ActionViewController>(shared());
  // One handler serves both notifications, because the inset is worked out from the notification
  // itself.
  auto handler = [weak](const ns::Notification& n) {
    if (auto self = weak.lock()) self->keyboardWillShowOrHide(n);
  };
  keyboardWillShow_ = center.addObserver(ui::kKeyboardWillShowNotification, nullptr, nullptr, handler);
  keyboardWillHide_ = center.addObserver(ui::kKeyboardWillHideNotification, nullptr, nullptr, handler);

  // This comes last because an item with content text runs the load handler within this very call,
  // when the title, colours and observers must already be in place.
  loadChosenItem();
}

void ActionViewController::applyAppearance() {
  view()->setTintColor(NTAppearance::tintColor());
  if (auto bar = navigationBar()) {
    bar->setTintColor(NTAppearance::tintColor());
    bar->setBarTintColor(NTAppearance::navigationBackgroundColor());
    bar->setBackgroundImage(NTAppearance::navigationBackgroundImage());
    bar->setShadowImage(std::make_shared<const ui::Image>(nullptr));  // no hairline under the bar
  }
  // Replaces the white that loadView gave the root view.
  view()->setBackgroundColor(NTAppearance::detailBackgroundColor());
}

void ActionViewController::setUpTitleView() {
  auto icon = std::make_shared<ui::ImageView>(ui::Image::named(kAppIconImageName));
  icon->sizeToFit();
  icon->layer().setShadowColor(ui::Color::gray());
  icon->layer().setShadowOffset(ui::Size{0, 0.6});
  icon->layer().setShadowOpacity(1.0);
  icon->layer().setShadowRadius(0.6);
  // The shadow falls outside the icon's bounds, so clipping would cut it off.
  icon->setClipsToBounds(false);
  if (auto item = barItem()) item->setTitleView(icon);
}

void ActionViewController::loadChosenItem() {
  // Without a context the choice is empty, neither branch at the end runs, and the text view keeps
  // its empty text.
  choice_ = context_ ? ActionItemChoice::choose(context_->inputItems()) : ActionItemChoice{};
  // The handler owns the controller, which therefore lives until the load answers and can still
  // end the request. The text view is held weakly; if it is gone, the text is dropped.
  auto self = std::static_pointer_cast<ActionViewController>(shared());
  std::weak_ptr<ui::TextView> weakText = textView_;
  auto handler = [self, weakText](std::optional<ext::Item> item, const ns::Error*) {
    // A failed load ends the request without an alert; its error isn't passed on.
    if (!item) {
      self->cancel(nullptr);
      return;
    }
    ns::Error refusal;
    // Handed over: a long text is held once, not also as it was shared.
    auto text = ActionItemText::noteText(std::move(*item), NTSettings::noteTextAttributes(), &refusal);
    item.reset();
    if (!text) {
      // Alerts belong on the main thread, whichever thread the load answers on.
      dispatch::OperationQueue::main()->addOperation([self, refusal] { self->refuse(refusal); });
      return;
    }
    // Moved, not copied, into the view: a long text is held once.
    auto shared = std::make_shared<ns::AttributedString>(std::move(*text));
    // Through the pointer, copies of this operation share one text. Running it moves the text out,
    // so it is good for a single run.
    dispatch::OperationQueue::main()->addOperation([weakText, shared] {
      if (auto view = weakText.lock()) view->setAttributedText(std::move(*shared));
    });
  };
  // The chosen item's own content text wins over its attachment, which then isn't loaded; the type
  // scores have only decided which item is used.
  if (choice_.inputItem && choice_.inputItem->attributedContentText()) {
    handler(ext::Item(*choice_.inputItem->attributedContentText()), nullptr);
    return;
  }
  if (choice_.attachment) choice_.attachment->loadItem(choice_.typeIdentifier, {}, std::move(handler));
}

void ActionViewController::done() {
  // After a refusal nothing is saved: the button shows the reason again, and the request stays
  // open until that alert is closed.
  if (refusal_) {
    refuse(*refusal_);
    return;
  }
  auto text = textView();
  ns::Error error;
  // By reference: a conditional with an empty text would copy a long one.
  static const ns::AttributedString kNoText;
  const ns::AttributedString& note = text ? text->attributedText() : kNoText;
  // The request is completed only after a successful save. On failure the text stays in the view
  // and the button can be pressed again.
  if (!ActionHelper::saveNoteForImport(note, &error)) {
    showSaveError(error);
    return;
  }
  if (context_) context_->completeRequestReturningItems({}, nullptr);
}

// The argument is ignored, so a button can pass itself and other callers nullptr.
void ActionViewController::cancel(const void*) {
  if (context_) context_->completeRequestReturningItems({}, nullptr);
}

void ActionViewController::showSaveError(const ns::Error& error) {
  auto alert = ui::AlertController::make(localized(kSaveFailedTitle), error.localizedDescription(),
                                         ui::AlertControllerStyle::Alert);
  // This action has no handler: closing the alert leaves the screen and its text in place, whereas
  // the button in refuse ends the request.
  alert->addAction(ui::AlertAction::make(localized(kSaveFailedButton), ui::AlertActionStyle::Cancel));
  presentViewController(alert, true);
}

void ActionViewController::refuse(const ns::Error& reason) {
  // Stored before the early return, so that done() knows of the refusal even when something else
  // is being presented.
  refusal_ = reason;
  if (presentedViewController()) return;  // already said
  auto alert = ui::AlertController::make(localized(kRefusedTitle), reason.localizedDescription(),
                                         ui::AlertControllerStyle::Alert);
  // The controller holds the alert while it is up, so the action refers back weakly.
  std::weak_ptr<ActionViewController> weak = std::static_pointer_cast<ActionViewController>(shared());
  alert->addAction(ui::AlertAction::make(localized(kSaveFailedButton), ui::AlertActionStyle::Cancel,
                                         [weak](ui::AlertAction&) {
                                           if (auto self = weak.lock()) self->cancel(nullptr);
                                         }));
  presentViewController(alert, true);
}

void ActionViewController::keyboardWillShowOrHide(const ns::Notification& notification) {
  // Only the inset changes and the frame stays, so the last lines can be scrolled clear of the
  // keyboard.
  if (auto text = textView()) text->setBottomInsets(ui::Keyboard::coveredHeight(notification));
}

// Registration happens as a side effect of initialising this static. The names are plain strings:
// renaming a member breaks its pointer at compile time but not the string beside it, so change
// both together.
const bool ActionViewController::runtimeClass_ = rt::registerClassMembers<ActionViewController>(
    {rt::objectMember("context_", &ActionViewController::context_),
     rt::objectMember("textView_", &ActionViewController::textView_),
     rt::objectMember("navigationBar_", &ActionViewController::navigationBar_),
     rt::objectMember("barItem_", &ActionViewController::barItem_),
     rt::objectMember("doneButton_", &ActionViewController::doneButton_),
     rt::objectMember("keyboardWillShow_", &ActionViewController::keyboardWillShow_),
     rt::objectMember("keyboardWillHide_", &ActionViewController::keyboardWillHide_)});
