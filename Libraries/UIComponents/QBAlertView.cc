/*
 * Builds an alert or action sheet that lives in a window of its own. A factory stores the texts
 * and type, then setupDefaults copies the look from the shared appearance object and creates the
 * hidden window, its controller, the container and the background cover. Presses, row selections,
 * outside taps and forced calls lead to one of three action methods; each runs the handler, the
 * delegate call and the notification in that order, then dismisses if dismissOnAction is set.
 * Flags named user... mark values set explicitly, so defaults do not replace them. An alert must
 * be owned by a shared pointer, because callbacks take one from it.
 */
#include "Libraries/UIComponents/QBAlertView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "Libraries/UIComponents/QBAlertViewAdapter.h"
#include "Libraries/UIComponents/QBAlertViewButton.h"
#include "Libraries/UIComponents/QBAlertViewCell.h"
#include "Libraries/UIComponents/QBAlertViewController.h"
#include "Libraries/UIComponents/QBAlertViewHelper.h"
#include "Libraries/UIComponents/QBAlertViewWindow.h"
#include "Libraries/UIComponents/QBAlertViewWindowsObserver.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/GeometryValue.h"
#include "Platform/UIKit/GestureRecognizer.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/ProgressViews.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/ScrollView.h"
#include "Platform/UIKit/TableView.h"
#include "Platform/UIKit/TableViewDataSource.h"
#include "Platform/UIKit/TableViewDelegate.h"
#include "Platform/UIKit/AccessibilityEscape.h"
#include "Platform/UIKit/ReturnKeyAnswer.h"
#include "Platform/UIKit/TextField.h"
#include "Platform/UIKit/VisualEffectView.h"
#include "Platform/UIKit/Window.h"

using ui::Point;
using ui::Rect;
using ui::Size;

namespace {

QBAlertView::ColorPtr gray() { return ui::Color::gray(); }

// The alert's container: the escape gesture (and the host's back and
// Escape) cancels the alert where a person could: by its cancel button, or
// by a tap outside when that cancels it.
class ContainerView : public ui::View, public ui::AccessibilityEscape, public ui::ReturnKeyAnswer {
 public:
  // Held weakly because the alert owns this view; a shared pointer here would keep both alive for
  // ever.
  explicit ContainerView(std::weak_ptr<QBAlertView> alert) : alert_(std::move(alert)) {}
  // An alert whose one button is its cancel button ("OK" after a report)
  // takes Return as that button.
  bool answerReturnKey() override {
    auto alert = alert_.lock();
    // An alert that is gone, not showing or closed to touches leaves the key unanswered, so
    // nothing is cancelled that a person could not cancel at that moment.
    if (!alert || !alert->isShowing() || !isUserInteractionEnabled()) return false;
    if (alert->cancelButtonTitle().empty() || !alert->buttonTitles().empty() ||
        !alert->destructiveButtonTitle().empty())
      return false;
    alert->forceCancel();
    return true;
  }
  bool accessibilityPerformEscape() override {
    auto alert = alert_.lock();
    if (!alert || !alert->isShowing() || !isUserInteractionEnabled()) return false;
    // Needs one of the two ways out: a cancel button or cancelling by a touch outside. An alert
    // with neither ignores the escape, so it can require a choice.
    if (!alert->cancelOnTouch() && alert->cancelButtonTitle().empty()) return false;
    // The local shared pointer keeps the alert alive through the cancel callbacks, even if one of
    // them drops the last other reference.
    alert->forceCancel();
    return true;
  }

 private:
  std::weak_ptr<QBAlertView> alert_;
};

// The icon lists may be shorter than the list of buttons; a button beyond the end simply has no
// icon.
ui::ImagePtr iconAt(const std::vector<ui::ImagePtr>& icons, uint64_t index) {
  return index < icons.size() ? icons[index] : nullptr;
}

// The first of the application's windows, or null when there is none. The pointer does not own the
// window, so use it at once and do not store it.
ui::Window* appWindow() {
  auto windows = ui::Application::shared().windows();
  return windows.empty() ? nullptr : windows.front().get();
}

}  // namespace

// ---- Appearance and creation -------------------------------------------

QBAlertView& QBAlertView::appearance() {
  // Created on first use, once even with several threads, and never deleted, so the reference
  // stays valid until the process ends. It gets initAsAppearance and not setupDefaults, because
  // setupDefaults calls appearance() and would enter the unfinished call_once again.
  static std::once_flag once;
  static QBAlertView* shared = nullptr;
  std::call_once(once, [] {
    shared = new QBAlertView(QBAlertViewStyle::Alert, QBAlertViewType::Default);
    initAsAppearance(*shared);
  });
  return *shared;
}

// Assigns a fresh object into the existing one and does not replace the pointer, so references
// handed out earlier stay valid. It also clears the user flags, which brings back the defaults
// that depend on style and type.
void QBAlertView::resetAppearance() {
  QBAlertView& a = appearance();
  a = QBAlertView(QBAlertViewStyle::Alert, QBAlertViewType::Default);
  initAsAppearance(a);
}

// Writes the fields directly and leaves the user flags unset. setupDefaults relies on this: for a
// title colour without its flag it picks gray or black by style and does not take the black stored
// here.
void QBAlertView::initAsAppearance(QBAlertView& a) {
  const bool old = QBAlertViewHelper::systemVersion() < 9.0;
  a.tintColor_ = ui::Color::withRGBA(0.0, 0.5, 1.0, 1.0);
  a.coverColor = ui::Color::withWhite(0.0, 0.35);
  a.backgroundColor = ui::Color::white();
  a.separatorsColor = ui::Color::withWhite(0.85, 1.0);
  // For example, a system version of 8.4 gives a radius of 6, while 9.0 and later give 12.
  a.layerCornerRadius = old ? 6 : 12;
  a.titleFont_ = ui::Font::boldSystemFont(18);
  a.titleTextColor_ = ui::Color::black();
  a.messageTextColor_ = ui::Color::black();
  a.messageFont = ui::Font::systemFont(14);
  // Fills the parts the three kinds of button share and takes as arguments those that differ. The
  // disabled background is left null, and the highlighted title is white because the highlighted
  // background takes the strong colour.
  auto look = [&](ButtonLook& b, ColorPtr title, ColorPtr highlightBack, FontPtr font) {
    b.titleColor = std::move(title);
    b.titleColorHighlighted = ui::Color::white();
    b.titleColorDisabled = gray();
    b.backgroundColor = ui::Color::clear();
    b.backgroundColorHighlighted = std::move(highlightBack);
    b.backgroundColorDisabled = nullptr;
    b.font = std::move(font);
  };
  look(a.buttons_, a.tintColor_, a.tintColor_, ui::Font::systemFont(18));
  look(a.cancelButtonLook_, a.tintColor_, a.tintColor_, ui::Font::boldSystemFont(18));
  look(a.destructiveButtonLook_, ui::Color::red(), ui::Color::red(), ui::Font::systemFont(18));
  a.activityIndicatorViewColor_ = a.tintColor_;
  a.progressViewProgressTintColor_ = a.tintColor_;
  a.progressViewTrackTintColor = ui::Color::withWhite(0.8);
  a.progressLabelTextColor = ui::Color::black();
  a.progressLabelFont = ui::Font::systemFont(14);
  a.textFieldsBackgroundColor = ui::Color::withWhite(0.97);
  a.textFieldsTextColor = ui::Color::black();
  a.textFieldsFont = ui::Font::systemFont(16);
  // One cell for the appearance; setupDefaults copies the pointer, so alerts share this cell and
  // must not count on state left in it by another alert.
  a.heightCell_ = std::make_shared<QBAlertViewCell>();
}

// Stores only style and type. There is no window or view yet, and the shared pointer that
// setupDefaults needs does not exist during construction, so the factories call it afterwards.
QBAlertView::QBAlertView(QBAlertViewStyle style, QBAlertViewType type) : style_(style), type_(type) {}

// Gives back the notification registrations still held, so none of them outlives the alert.
QBAlertView::~QBAlertView() {
  for (auto& token : observers_) ns::NotificationCenter::defaultCenter().removeObserver(token);
}

namespace {
// Uses make_shared because setupDefaults calls shared_from_this, which works only once a shared
// pointer owns the object.
QBAlertView::Ptr make(QBAlertViewStyle style, QBAlertViewType type) {
  return std::make_shared<QBAlertView>(style, type);
}
}  // namespace

// The base initialiser shared by every factory.
#define QB_BASE(alert, title, message, buttonTitles, cancel, destructive) \
  alert->title_ = title;                                                  \
  alert->message_ = message;                                              \
  alert->buttonTitles_ = std::move(buttonTitles);                         \
  alert->cancelButtonTitle_ = cancel;                                     \
  alert->destructiveButtonTitle_ = destructive;

// The titles must be in place before setupDefaults, which sizes the per-button enabled flags from
// them. The shared assignments are a macro, so they expand inside a member function and can reach
// private fields. The button titles are moved, so the parameter is spent afterwards.
QBAlertView::Ptr QBAlertView::alertViewWithTitle(const std::string& title, const std::string& message,
                                                 QBAlertViewStyle style, Titles buttonTitles,
                                                 const std::string& cancel, const std::string& destructive) {
  auto a = make(style, QBAlertViewType::Default);
  QB_BASE(a, title, message, buttonTitles, cancel, destructive)
  a->setupDefaults();
  return a;
}

// The inner view is stored before the defaults are applied. The type stays Default, so a touch
// outside cancels such an alert unless the appearance says otherwise.
QBAlertView::Ptr QBAlertView::alertViewWithViewAndTitle(const std::string& title, const std::string& message,
                                                        QBAlertViewStyle style, std::shared_ptr<ui::View> view,
                                                        Titles buttonTitles, const std::string& cancel,
                                                        const std::string& destructive) {
  auto a = make(style, QBAlertViewType::Default);
  QB_BASE(a, title, message, buttonTitles, cancel, destructive)
  a->innerView_ = std::move(view);
  a->setupDefaults();
  return a;
}

// This type is not Default, so without a setting on the appearance a touch outside does not
// cancel, and the alert stays while the work goes on.
QBAlertView::Ptr QBAlertView::alertViewWithActivityIndicatorAndTitle(
    const std::string& title, const std::string& message, QBAlertViewStyle style,
    const std::string& progressLabelText, Titles buttonTitles, const std::string& cancel,
    const std::string& destructive) {
  auto a = make(style, QBAlertViewType::ActivityIndicator);
  QB_BASE(a, title, message, buttonTitles, cancel, destructive)
  a->progressLabelText_ = progressLabelText;
  a->setupDefaults();
  return a;
}

// Progress and label text are only stored here, since their views do not exist yet. Later changes
// go through setProgress and setProgressLabelText, which also update the views.
QBAlertView::Ptr QBAlertView::alertViewWithProgressViewAndTitle(
    const std::string& title, const std::string& message, QBAlertViewStyle style, float progress,
    const std::string& progressLabelText, Titles buttonTitles, const std::string& cancel,
    const std::string& destructive) {
  auto a = make(style, QBAlertViewType::ProgressView);
  QB_BASE(a, title, message, buttonTitles, cancel, destructive)
  a->progress_ = progress;
  a->progressLabelText_ = progressLabelText;
  a->setupDefaults();
  return a;
}

// Takes no style, because text fields come only with the Alert style. The setup handler is stored
// for later and not called here.
QBAlertView::Ptr QBAlertView::alertViewWithTextFieldsAndTitle(const std::string& title, const std::string& message,
                                                              uint64_t numberOfTextFields,
                                                              TextFieldsSetupHandler setup, Titles buttonTitles,
                                                              const std::string& cancel,
                                                              const std::string& destructive) {
  auto a = make(QBAlertViewStyle::Alert, QBAlertViewType::TextFields);
  QB_BASE(a, title, message, buttonTitles, cancel, destructive)
  a->numberOfTextFields_ = numberOfTextFields;
  a->textFieldsSetupHandler_ = std::move(setup);
  a->setupDefaults();
  return a;
}
#undef QB_BASE

// Replaces all three at once, so an empty argument clears the handler that was set before.
void QBAlertView::setHandlers(ActionHandler action, Handler cancel, Handler destructive) {
  actionHandler = std::move(action);
  cancelHandler = std::move(cancel);
  destructiveHandler = std::move(destructive);
}

void QBAlertView::setupDefaults() {
  // Alert windows stay stacked from the first alert on.
  QBAlertViewWindowsObserver::sharedInstance().startObserving();
  // From here on the values are copied, not linked: a later change to the appearance reaches only
  // alerts created after it.
  const QBAlertView& ap = appearance();
  const bool sheet = style_ == QBAlertViewStyle::ActionSheet;
  buttonsEnabled_.assign(buttonTitles_.size(), true);
  heightCell_ = ap.heightCell_;
  windowLevel = ap.windowLevel;
  // A choice made on the appearance wins, even when it is false. Otherwise the type decides: true
  // for Default, false for progress, activity and text field alerts.
  cancelOnTouch_ = ap.userCancelOnTouch_ ? ap.cancelOnTouch_ : type_ == QBAlertViewType::Default;
  dismissOnAction = ap.dismissOnAction;
  tag = std::numeric_limits<int64_t>::max();
  tintColor_ = ap.tintColor_;
  coverColor = ap.coverColor;
  coverBlurEffect = ap.coverBlurEffect;
  coverAlpha = ap.coverAlpha;
  backgroundColor = ap.backgroundColor;
  backgroundBlurEffect = ap.backgroundBlurEffect;
  // A height set on the appearance is used as it is. Otherwise an action sheet gets 56 from system
  // version 9.0 on and 44 before it, and an alert gets 44.
  buttonsHeight_ = ap.userButtonsHeight_ ? ap.buttonsHeight_
                   : sheet                ? (QBAlertViewHelper::systemVersion() < 9.0 ? 44 : 56)
                                          : 44;
  textFieldsHeight = ap.textFieldsHeight;
  offsetVertical = ap.offsetVertical;
  cancelButtonOffsetY = ap.cancelButtonOffsetY;
  heightMax = ap.heightMax;
  width_ = ap.width_;
  separatorsColor = ap.separatorsColor;
  indicatorStyle = ap.indicatorStyle;
  showsVerticalScrollIndicator = ap.showsVerticalScrollIndicator;
  padShowsActionSheetFromBottom = ap.padShowsActionSheetFromBottom;
  oneRowOneButton = ap.oneRowOneButton;
  shouldDismissAnimated = ap.shouldDismissAnimated;
  layerCornerRadius = ap.layerCornerRadius;
  layerBorderColor = ap.layerBorderColor;
  layerBorderWidth = ap.layerBorderWidth;
  layerShadowColor = ap.layerShadowColor;
  layerShadowRadius = ap.layerShadowRadius;
  layerShadowOffset = ap.layerShadowOffset;
  animationDuration = ap.animationDuration;
  initialScale = ap.initialScale;
  finalScale = ap.finalScale;
  // The style decides unless the appearance's flag is set: gray for a sheet, black for an alert.
  // The title font and message colour follow the same pattern, with the title at 14 points in a
  // sheet and 18 in an alert.
  titleTextColor_ = ap.userTitleTextColor_ ? ap.titleTextColor_ : sheet ? gray() : ui::Color::black();
  titleTextAlignment = ap.titleTextAlignment;
  titleFont_ = ap.userTitleFont_ ? ap.titleFont_ : ui::Font::boldSystemFont(sheet ? 14 : 18);
  messageTextColor_ = ap.userMessageTextColor_ ? ap.messageTextColor_ : sheet ? gray() : ui::Color::black();
  messageTextAlignment = ap.messageTextAlignment;
  messageFont = ap.messageFont;
  buttons_ = ap.buttons_;
  cancelButtonLook_ = ap.cancelButtonLook_;
  destructiveButtonLook_ = ap.destructiveButtonLook_;
  buttonsIconImages = ap.buttonsIconImages;
  buttonsIconImagesHighlighted = ap.buttonsIconImagesHighlighted;
  buttonsIconImagesDisabled = ap.buttonsIconImagesDisabled;
  cancelButtonEnabled_ = ap.cancelButtonEnabled_;
  destructiveButtonEnabled_ = ap.destructiveButtonEnabled_;
  activityIndicatorViewStyle = ap.activityIndicatorViewStyle;
  activityIndicatorViewColor_ = ap.activityIndicatorViewColor_;
  progressViewProgressTintColor_ = ap.progressViewProgressTintColor_;
  progressViewTrackTintColor = ap.progressViewTrackTintColor;
  progressViewProgressImage = ap.progressViewProgressImage;
  progressViewTrackImage = ap.progressViewTrackImage;
  progressLabelTextColor = ap.progressLabelTextColor;
  progressLabelTextAlignment = ap.progressLabelTextAlignment;
  progressLabelFont = ap.progressLabelFont;
  progressLabelNumberOfLines = ap.progressLabelNumberOfLines;
  progressLabelLineBreakMode = ap.progressLabelLineBreakMode;
  textFieldsBackgroundColor = ap.textFieldsBackgroundColor;
  textFieldsTextColor = ap.textFieldsTextColor;
  textFieldsFont = ap.textFieldsFont;
  textFieldsTextAlignment = ap.textFieldsTextAlignment;
  textFieldsClearButtonMode = ap.textFieldsClearButtonMode;
  textFieldsClearsOnBeginEditing = ap.textFieldsClearsOnBeginEditing;
  textFieldsAdjustsFontSizeToFitWidth = ap.textFieldsAdjustsFontSizeToFitWidth;
  textFieldsMinimumFontSize = ap.textFieldsMinimumFontSize;

  // The adapter is given a plain pointer back to the alert, so owning it makes no cycle. In return
  // it must not use that pointer once the alert is gone.
  adapter_ = std::make_shared<Adapter>(this);
  view_ = std::make_shared<ContainerView>(weak_from_this());
  view_->setBackgroundColor(ui::Color::clear());
  view_->setUserInteractionEnabled(true);
  view_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);

  backgroundView_ = std::make_shared<ui::VisualEffectView>(coverBlurEffect);
  // The cover starts fully transparent, so nothing is dimmed until something raises the alpha.
  backgroundView_->setAlpha(0);
  backgroundView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
  view_->addSubview(backgroundView_);
  // The alert owns the background, which holds the recognizer and its closure. A shared pointer
  // captured there would close a cycle, so the closure holds a weak one and does nothing once the
  // alert is gone.
  std::weak_ptr<QBAlertView> weak = weak_from_this();
  auto tap = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
    if (auto self = weak.lock()) self->cancelAction(nullptr);
  });
  tap->setDelegate(adapter_);
  backgroundView_->addGestureRecognizer(tap);

  // This needs an existing shared owner and the finished container view, so it comes after view_
  // is set up and before the window that takes the controller as its root.
  viewController_ = std::make_shared<QBAlertViewController>(shared_from_this(), view_);
  window_ = std::make_shared<QBAlertViewWindow>(ui::Screen::main().bounds());
  window_->setHidden(true);
  window_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
  window_->setOpaque(false);
  window_->setBackgroundColor(ui::Color::clear());
  window_->setRootViewController(viewController_);
  // Sized once the controller is installed in the window, since the bounds are read from the
  // controller's own view. The flexible masks set above let it follow later size changes.
  view_->setFrame(viewController_->view()->bounds());
  // Set last. Until then width() reports an unset width instead of a default, which is also what
  // the appearance object gives, as it never runs this method.
  initialized_ = true;
}

// ---- Properties ----------------------------------------------------------

double QBAlertView::width() const {
  // The shorter side is used so that the width stays the same when the device turns. It comes from
  // the application's first window, or from the screen when there is no window.
  double shorter;
  if (auto* w = appWindow())
    shorter = std::min(w->bounds().width(), w->bounds().height());
  else
    shorter = std::min(ui::Screen::main().bounds().width(), ui::Screen::main().bounds().height());
  // An explicit width is cut to the shorter side: 500 asked for on a side of 390 gives 390.
  if (width_ != kUnset) return std::min(width_, shorter);
  if (!initialized_) return kUnset;
  // With no explicit width on a 390 by 844 window, an alert is 280 wide and an action sheet on a
  // phone is 390 - 16 = 374. A sheet on a pad is 388, or 280 when isPadAndNotForce holds.
  if (style_ == QBAlertViewStyle::Alert || QBAlertViewHelper::isPadAndNotForce(*this)) return 280;
  if (QBAlertViewHelper::isPad()) return 388;
  return shorter - 16;
}

// Passes the tint on to the colours derived from it, but skips each one whose user flag is set. A
// cancel title colour chosen explicitly therefore survives a later change of tint.
void QBAlertView::setTintColor(ColorPtr c) {
  tintColor_ = c;
  if (!userButtonsTitleColor_) setButtonsTitleColor(c);
  if (!userCancelButtonTitleColor_) setCancelButtonTitleColor(c);
  if (!userButtonsBackgroundColorHighlighted_) setButtonsBackgroundColorHighlighted(c);
  if (!userCancelButtonBackgroundColorHighlighted_) setCancelButtonBackgroundColorHighlighted(c);
  if (!userActivityIndicatorViewColor_) setActivityIndicatorViewColor(c);
  if (!userProgressViewProgressTintColor_) setProgressViewProgressTintColor(c);
}

// Compares the new look with the current one to find what the caller changed, and marks those
// colours as chosen so that setTintColor leaves them alone. Only the two colours that follow the
// tint need this.
void QBAlertView::setButtons(ButtonLook look) {
  if (look.titleColor != buttons_.titleColor) userButtonsTitleColor_ = true;
  if (look.backgroundColorHighlighted != buttons_.backgroundColorHighlighted)
    userButtonsBackgroundColorHighlighted_ = true;
  // Comes after the comparisons, which need both the old look and the new one intact.
  buttons_ = std::move(look);
}

// Works as setButtons does, with separate flags, so the cancel button can keep its own colours
// while the other buttons follow the tint.
void QBAlertView::setCancelButtonLook(ButtonLook look) {
  if (look.titleColor != cancelButtonLook_.titleColor) userCancelButtonTitleColor_ = true;
  if (look.backgroundColorHighlighted != cancelButtonLook_.backgroundColorHighlighted)
    userCancelButtonBackgroundColorHighlighted_ = true;
  cancelButtonLook_ = std::move(look);
}

// The delegate is held weakly, so the caller must keep it alive. An empty pointer clears it and
// ends here; for a live one, a warning goes to the error output for each old method it still
// implements, each time it is set.
void QBAlertView::setDelegate(std::weak_ptr<QBAlertViewDelegate> d) {
  delegate_ = std::move(d);
  auto del = delegate_.lock();
  if (!del) return;
  if (del->implementsButtonPressedWithTitle())
    std::fprintf(stderr,
                 "WARNING: delegate method \"alertView:buttonPressedWithTitle:index:\" is DEPRECATED, use "
                 "\"alertView:clickedButtonAtIndex:title:\" instead\n");
  if (del->implementsDestructiveButtonPressed())
    std::fprintf(stderr,
                 "WARNING: delegate method \"alertViewDestructiveButtonPressed:\" is DEPRECATED, use "
                 "\"alertViewDestructed:\" instead\n");
}

// Not stored separately: the opacity is the alpha of the shadow colour, and 0 without a colour.
double QBAlertView::layerShadowOpacity() const { return layerShadowColor ? layerShadowColor->alpha() : 0; }

// Has no effect while there is no shadow colour, so set the colour first. A colour set later
// brings its own alpha and replaces this opacity.
void QBAlertView::setLayerShadowOpacity(double opacity) {
  if (layerShadowColor) layerShadowColor = layerShadowColor->withAlphaComponent(opacity);
}

// Ignored for other types. Before the progress view exists the value is only stored; afterwards
// the change is also animated in the view.
void QBAlertView::setProgress(float p) {
  if (type_ != QBAlertViewType::ProgressView) return;
  progress_ = p;
  if (progressView_) progressView_->setProgress(p, true);
}

// Both the activity and the progress type have a label, so both are accepted here, unlike in
// setProgress.
void QBAlertView::setProgressLabelText(const std::string& text) {
  if (type_ != QBAlertViewType::ActivityIndicator && type_ != QBAlertViewType::ProgressView) return;
  progressLabelText_ = text;
  if (progressLabel_) progressLabel_->setText(text);
}

void QBAlertView::setProgressAndLabelText(float p, const std::string& text) {
  // Checked here as well, because an activity alert would refuse the progress but accept the text,
  // and the pair would be applied by half.
  if (type_ != QBAlertViewType::ProgressView) return;
  setProgress(p);
  setProgressLabelText(text);
}

// False without a cancel title, whatever the helper says. In the table layout, false with a title
// present means that cancel is the last row of the table.
bool QBAlertView::cancelSeparate() const {
  return !cancelButtonTitle_.empty() && QBAlertViewHelper::isCancelButtonSeparate(*this);
}

bool QBAlertView::padCentered() const { return QBAlertViewHelper::isPadAndNotForce(*this); }

// ---- Per-button state ----------------------------------------------------

void QBAlertView::setButtonEnabled(bool enabled, uint64_t index) {
  // Checked against the array written: in the table layout buttonTitles
  // also holds the destructive and cancel titles.
  if (index >= buttonsEnabled_.size()) return;
  // Stored even before the views exist, so the state is not lost when they are built later.
  buttonsEnabled_[index] = enabled;
  if (!exists_) return;
  if (tableView_) {
    // The index counts plain buttons only, while a destructive button takes row 0. With one
    // present, index 2 is row 3.
    int row = static_cast<int>(index) + (destructiveButtonTitle_.empty() ? 0 : 1);
    if (auto cell = std::dynamic_pointer_cast<QBAlertViewCell>(tableView_->cellForRow(ui::IndexPath::forRow(row, 0))))
      cell->setEnabled(enabled);
  } else {
    // Outside the table layout there are at most three plain buttons, each with its own member. A
    // higher index changes only the stored flag.
    QBAlertViewButton* b = index == 0 ? firstButton_.get() : index == 1 ? secondButton_.get()
                           : index == 2 ? thirdButton_.get() : nullptr;
    if (b) b->setEnabled(enabled);
  }
}

// An index past the end answers false instead of reading outside the array.
bool QBAlertView::isButtonEnabledAtIndex(uint64_t index) const {
  return index < buttonsEnabled_.size() && buttonsEnabled_[index];
}

void QBAlertView::setCancelButtonEnabled(bool enabled) {
  cancelButtonEnabled_ = enabled;
  if (cancelButtonTitle_.empty() || !exists_) return;
  // The cancel button is either the table's last row or a view of its own, depending on the
  // layout, so the change has to go to the one in use. The flag is stored first and holds even if
  // neither exists yet.
  if (tableView_ && !cancelSeparate()) {
    auto cell = std::dynamic_pointer_cast<QBAlertViewCell>(tableView_->cellForRow(ui::IndexPath::forRow(rowCount() - 1, 0)));
    // The table may give no cell for the row, or one of another type; the cast then yields null
    // and only the stored flag changes.
    if (cell) cell->setEnabled(enabled);
  } else if (cancelButton_) {
    cancelButton_->setEnabled(enabled);
  }
}

// In the table layout the destructive button is row 0, so no offset is needed here.
void QBAlertView::setDestructiveButtonEnabled(bool enabled) {
  destructiveButtonEnabled_ = enabled;
  if (destructiveButtonTitle_.empty() || !exists_) return;
  if (tableView_) {
    auto cell = std::dynamic_pointer_cast<QBAlertViewCell>(tableView_->cellForRow(ui::IndexPath::forRow(0, 0)));
    if (cell) cell->setEnabled(enabled);
  } else if (destructiveButton_) {
    destructiveButton_->setEnabled(enabled);
  }
}

void QBAlertView::setButtonPropertiesAtIndex(uint64_t index,
                                             const std::function<void(QBAlertViewButtonProperties&)>& handler) {
  // Checked against the per-button arrays, as setButtonEnabled.
  if (!handler || index >= buttonsEnabled_.size()) return;
  // Creates the entry on first use and returns the same one afterwards, so repeated calls for one
  // button add to its settings.
  QBAlertViewButtonProperties& props = buttonsProperties_[index];
  handler(props);
  // Copied only when the enabled state was set on these properties, so a handler that changes just
  // a colour does not undo an earlier setButtonEnabled.
  if (props.userEnabled()) buttonsEnabled_[index] = props.enabled();
}

// Builds the look in three layers, each over the one before: the look common to all buttons, the
// icons listed by index, then the properties set for this button. The index counts plain buttons,
// without the destructive one.
QBAlertView::ButtonLook QBAlertView::lookForIndex(uint64_t index) const {
  ButtonLook look = buttons_;
  look.iconImage = iconAt(buttonsIconImages, index);
  look.iconImageHighlighted = iconAt(buttonsIconImagesHighlighted, index);
  look.iconImageDisabled = iconAt(buttonsIconImagesDisabled, index);
  // Uses find because the method is const, and because asking for a look should not create an
  // entry.
  auto it = buttonsProperties_.find(index);
  if (it == buttonsProperties_.end()) return look;
  const auto& p = it->second;
  // The flags ask whether a value was set, not whether it is non-null, so an explicit null also
  // overrides the common look.
  if (p.userTitleColor()) look.titleColor = p.titleColor();
  if (p.userTitleColorHighlighted()) look.titleColorHighlighted = p.titleColorHighlighted();
  if (p.userTitleColorDisabled()) look.titleColorDisabled = p.titleColorDisabled();
  if (p.userBackgroundColor()) look.backgroundColor = p.backgroundColor();
  if (p.userBackgroundColorHighlighted()) look.backgroundColorHighlighted = p.backgroundColorHighlighted();
  if (p.userBackgroundColorDisabled()) look.backgroundColorDisabled = p.backgroundColorDisabled();
  if (p.userIconImage()) look.iconImage = p.iconImage();
  if (p.userIconImageHighlighted()) look.iconImageHighlighted = p.iconImageHighlighted();
  if (p.userIconImageDisabled()) look.iconImageDisabled = p.iconImageDisabled();
  if (p.userTextAlignment()) look.textAlignment = p.textAlignment();
  if (p.userFont()) look.font = p.font();
  if (p.userNumberOfLines()) look.numberOfLines = p.numberOfLines();
  if (p.userLineBreakMode()) look.lineBreakMode = p.lineBreakMode();
  if (p.userMinimumScaleFactor()) look.minimumScaleFactor = p.minimumScaleFactor();
  if (p.userAdjustsFontSizeTofitWidth()) look.adjustsFontSizeToFitWidth = p.adjustsFontSizeToFitWidth();
  if (p.userIconPosition()) look.iconPosition = p.iconPosition();
  return look;
}

// ---- Events --------------------------------------------------------------

void QBAlertView::post(const char* name, const ns::Dictionary& info) {
  // The alert itself is the sender, as a shared pointer, so posting requires that one owns it.
  ns::NotificationCenter::defaultCenter().post(name, shared_from_this(), info);
}

void QBAlertView::actionAtIndex(uint64_t index, const std::string& title) {
  // Keeps the alert alive to the end of the method, since a handler may drop the last outside
  // reference to it. The dismissal closure holds it too, until the after-callbacks have run.
  auto self = shared_from_this();
  if (actionHandler) actionHandler(*this, index, title);
  if (auto d = delegate()) d->clickedButtonAtIndex(*this, index, title);
  post(QBAlertViewActionNotification, {{"title", title}, {"index", index}});
  // The alert then stays open and the after-callbacks do not run for this press.
  if (!dismissOnAction) return;
  // The delegate is cleared by the dismissal; the after-callbacks still
  // reach the one that was set when the button was pressed.
  std::weak_ptr<QBAlertViewDelegate> del = delegate_;
  // The title is copied into the closure, because the reference passed in may belong to an object
  // that is gone by the time the dismissal ends.
  dismissAnimated(shouldDismissAnimated, [self, index, title, del] {
    if (self->didDismissAfterActionHandler) self->didDismissAfterActionHandler(*self, index, title);
    if (auto d = del.lock()) d->didDismissAfterClickedButtonAtIndex(*self, index, title);
    self->post(QBAlertViewDidDismissAfterActionNotification, {{"title", title}, {"index", index}});
  });
}

// The sender is null when the cancel comes from a tap outside or from a table row, and the cast of
// null is null, so only a real button is marked as selected.
void QBAlertView::cancelAction(ui::View* sender) {
  auto self = shared_from_this();
  if (auto* b = dynamic_cast<ui::Button*>(sender)) b->setSelected(true);
  if (cancelHandler) cancelHandler(*this);
  if (auto d = delegate()) d->alertViewCancelled(*this);
  post(QBAlertViewCancelNotification);
  if (!dismissOnAction) return;
  // Taken before the dismissal clears the delegate, and weak, so a delegate freed in the meantime
  // is simply skipped.
  std::weak_ptr<QBAlertViewDelegate> del = delegate_;
  dismissAnimated(shouldDismissAnimated, [self, del] {
    if (self->didDismissAfterCancelHandler) self->didDismissAfterCancelHandler(*self);
    if (auto d = del.lock()) d->alertViewDidDismissAfterCancelled(*self);
    self->post(QBAlertViewDidDismissAfterCancelNotification);
  });
}

// Runs the same sequence as cancelAction with the destructive callbacks; keep the order of the
// steps alike in the three action methods.
void QBAlertView::destructiveAction(ui::View* sender) {
  auto self = shared_from_this();
  if (auto* b = dynamic_cast<ui::Button*>(sender)) b->setSelected(true);
  if (destructiveHandler) destructiveHandler(*this);
  if (auto d = delegate()) d->alertViewDestructed(*this);
  post(QBAlertViewDestructiveNotification);
  if (!dismissOnAction) return;
  std::weak_ptr<QBAlertViewDelegate> del = delegate_;
  dismissAnimated(shouldDismissAnimated, [self, del] {
    if (self->didDismissAfterDestructiveHandler) self->didDismissAfterDestructiveHandler(*self);
    if (auto d = del.lock()) d->alertViewDidDismissAfterDestructed(*self);
    self->post(QBAlertViewDidDismissAfterDestructiveNotification);
  });
}

void QBAlertView::forceActionAtIndex(uint64_t index) {
  // In the table layout the titles start with the destructive one, so the lookup moves by one
  // while the reported index does not. With Delete, Copy, Move, index 1 looks up position 2 and
  // reports Move as button 1. An index past the end still runs the action, with an empty title.
  uint64_t at = index + (tableView_ && !destructiveButtonTitle_.empty() ? 1 : 0);
  actionAtIndex(index, at < buttonTitles_.size() ? buttonTitles_[at] : std::string());
}

// Turns a table row into an action. With a destructive button, two plain ones and a joined cancel,
// row 0 is destructive, rows 1 and 2 are buttons 0 and 1, and row 3 is cancel.
void QBAlertView::selectRow(int row) {
  const bool destructive = !destructiveButtonTitle_.empty();
  if (row == 0 && destructive) return destructiveAction(nullptr);
  // A separate cancel button has no row, so the last row is then an ordinary button and must not
  // cancel.
  if (row == rowCount() - 1 && !cancelButtonTitle_.empty() && !cancelSeparate()) return cancelAction(nullptr);
  uint64_t index = static_cast<uint64_t>(row - (destructive ? 1 : 0));
  // The title is looked up by row, because the titles include the destructive one here, while the
  // index passed on leaves it out. The row is not checked, so the caller must pass one that the
  // table has.
  actionAtIndex(index, buttonTitles_[static_cast<size_t>(row)]);
}

// Tells the handler, then the delegate, then the observers. The delegate is read after the handler
// has run, so a delegate the handler sets is the one called.
void QBAlertView::runWill(bool show) {
  auto& h = show ? willShowHandler : willDismissHandler;
  if (h) h(*this);
  if (auto d = delegate()) show ? d->alertViewWillShow(*this) : d->alertViewWillDismiss(*this);
  post(show ? QBAlertViewWillShowNotification : QBAlertViewWillDismissNotification);
}

// Called for the finished change, with the same order as runWill.
void QBAlertView::runDid(bool show) {
  auto& h = show ? didShowHandler : didDismissHandler;
  if (h) h(*this);
  if (auto d = delegate()) show ? d->alertViewDidShow(*this) : d->alertViewDidDismiss(*this);
  post(show ? QBAlertViewDidShowNotification : QBAlertViewDidDismissNotification);
}

// The flag exists so that its initialiser runs at program start and registers the members that
// hold objects, weakly held ones included. Code that lists an object's members through its runtime
// class sees only these, in this order, so a new member holding an object has to be added here as
// well.
const bool QBAlertView::runtimeClass_ = rt::registerClassMembers<QBAlertView>(
    {rt::objectMember("coverColor", &QBAlertView::coverColor),
     rt::objectMember("backgroundColor", &QBAlertView::backgroundColor),
     rt::objectMember("separatorsColor", &QBAlertView::separatorsColor),
     rt::objectMember("layerBorderColor", &QBAlertView::layerBorderColor),
     rt::objectMember("layerShadowColor", &QBAlertView::layerShadowColor),
     rt::objectMember("messageFont", &QBAlertView::messageFont),
     rt::objectMember("progressViewTrackTintColor", &QBAlertView::progressViewTrackTintColor),
     rt::objectMember("progressViewProgressImage", &QBAlertView::progressViewProgressImage),
     rt::objectMember("progressViewTrackImage", &QBAlertView::progressViewTrackImage),
     rt::objectMember("progressLabelTextColor", &QBAlertView::progressLabelTextColor),
     rt::objectMember("progressLabelFont", &QBAlertView::progressLabelFont),
     rt::objectMember("textFieldsBackgroundColor", &QBAlertView::textFieldsBackgroundColor),
     rt::objectMember("textFieldsTextColor", &QBAlertView::textFieldsTextColor),
     rt::objectMember("textFieldsFont", &QBAlertView::textFieldsFont),
     rt::objectMember("innerView_", &QBAlertView::innerView_),
     rt::objectMember("delegate_", &QBAlertView::delegate_),
     rt::objectMember("tintColor_", &QBAlertView::tintColor_),
     rt::objectMember("titleTextColor_", &QBAlertView::titleTextColor_),
     rt::objectMember("messageTextColor_", &QBAlertView::messageTextColor_),
     rt::objectMember("titleFont_", &QBAlertView::titleFont_),
     rt::objectMember("activityIndicatorViewColor_", &QBAlertView::activityIndicatorViewColor_),
     rt::objectMember("progressViewProgressTintColor_", &QBAlertView::progressViewProgressTintColor_),
     rt::objectMember("adapter_", &QBAlertView::adapter_),
     rt::objectMember("window_", &QBAlertView::window_),
     rt::objectMember("viewController_", &QBAlertView::viewController_),
     rt::objectMember("view_", &QBAlertView::view_),
     rt::objectMember("backgroundView_", &QBAlertView::backgroundView_),
     rt::objectMember("blurView_", &QBAlertView::blurView_),
     rt::objectMember("blurCancelView_", &QBAlertView::blurCancelView_),
     rt::objectMember("shadowView_", &QBAlertView::shadowView_),
     rt::objectMember("shadowCancelView_", &QBAlertView::shadowCancelView_),
     rt::objectMember("scrollView_", &QBAlertView::scrollView_),
     rt::objectMember("tableView_", &QBAlertView::tableView_),
     rt::objectMember("titleLabel_", &QBAlertView::titleLabel_),
     rt::objectMember("messageLabel_", &QBAlertView::messageLabel_),
     rt::objectMember("progressLabel_", &QBAlertView::progressLabel_),
     rt::objectMember("innerContainerView_", &QBAlertView::innerContainerView_),
     rt::objectMember("firstButton_", &QBAlertView::firstButton_),
     rt::objectMember("secondButton_", &QBAlertView::secondButton_),
     rt::objectMember("thirdButton_", &QBAlertView::thirdButton_),
     rt::objectMember("cancelButton_", &QBAlertView::cancelButton_),
     rt::objectMember("destructiveButton_", &QBAlertView::destructiveButton_),
     rt::objectMember("activityIndicator_", &QBAlertView::activityIndicator_),
     rt::objectMember("progressView_", &QBAlertView::progressView_),
     rt::objectMember("heightCell_", &QBAlertView::heightCell_),
     rt::objectMember("keepAlive_", &QBAlertView::keepAlive_)});
