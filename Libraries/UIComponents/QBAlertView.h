// The alert and action-sheet panel: title, message, one content element
// (custom view, activity indicator, progress bar, text fields) and
// buttons, shown in a window of its own. Each button press reaches the
// caller as handler, then delegate, then a notification on the default
// centre. Make alerts with the factories (they are shared objects); a shown
// alert keeps itself alive until it is dismissed.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Libraries/UIComponents/QBAlertViewButtonProperties.h"
#include "Libraries/UIComponents/QBAlertViewDelegate.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/Geometry.h"
#include "Platform/UIKit/ParagraphStyle.h"
#include "Platform/UIKit/VisualEffectView.h"

namespace ui {
// Forward declarations are enough because the class holds and passes these types by pointer or
// reference. Code that goes on to use a returned view has to include that view's own header.
class ActivityIndicatorView;
class Label;
class ProgressView;
class ScrollView;
class TableView;
class TextField;
struct TraitCollection;
class View;
class ViewController;
class Window;
}  // namespace ui
class QBAlertViewButton;
class QBAlertViewCell;
class QBAlertViewShadowView;

enum class QBAlertViewStyle : uint64_t { Alert = 0, ActionSheet = 1 };
// No enumerator stands for a custom view, so type() does not tell whether one was given; ask
// innerView() instead.
enum class QBAlertViewType : int32_t { Default = 0, ActivityIndicator = 1, ProgressView = 2, TextFields = 3 };

// As inline constexpr variables these names are single objects shared by all files that include
// the header. Each value spells its own identifier, so an observer that registers by text must
// match it exactly.
inline constexpr const char* QBAlertViewWillShowNotification = "QBAlertViewWillShowNotification";
inline constexpr const char* QBAlertViewShowAnimationsNotification = "QBAlertViewShowAnimationsNotification";
inline constexpr const char* QBAlertViewDidShowNotification = "QBAlertViewDidShowNotification";
inline constexpr const char* QBAlertViewWillDismissNotification = "QBAlertViewWillDismissNotification";
inline constexpr const char* QBAlertViewDismissAnimationsNotification = "QBAlertViewDismissAnimationsNotification";
inline constexpr const char* QBAlertViewDidDismissNotification = "QBAlertViewDidDismissNotification";
inline constexpr const char* QBAlertViewActionNotification = "QBAlertViewActionNotification";
inline constexpr const char* QBAlertViewCancelNotification = "QBAlertViewCancelNotification";
inline constexpr const char* QBAlertViewDestructiveNotification = "QBAlertViewDestructiveNotification";
inline constexpr const char* QBAlertViewDidDismissAfterActionNotification =
    "QBAlertViewDidDismissAfterActionNotification";
inline constexpr const char* QBAlertViewDidDismissAfterCancelNotification =
    "QBAlertViewDidDismissAfterCancelNotification";
inline constexpr const char* QBAlertViewDidDismissAfterDestructiveNotification =
    "QBAlertViewDidDismissAfterDestructiveNotification";

// shared_from_this() needs a shared_ptr that already owns the object. On an alert built on the
// stack, withHandlers() and withDelegate() would throw std::bad_weak_ptr once their setter has
// run.
class QBAlertView : public std::enable_shared_from_this<QBAlertView> {
 public:
  using Ptr = std::shared_ptr<QBAlertView>;
  using ColorPtr = std::shared_ptr<const ui::Color>;
  using FontPtr = std::shared_ptr<const ui::Font>;
  using Titles = std::vector<std::string>;
  using Handler = std::function<void(QBAlertView&)>;
  using ActionHandler = std::function<void(QBAlertView&, uint64_t index, const std::string& title)>;
  using AnimationsBlock = std::function<void(QBAlertView&, double duration)>;
  using TextFieldsSetupHandler = std::function<void(ui::TextField&, uint64_t index)>;
  using Completion = std::function<void()>;

  // An unset size (width, heightMax, cancelButtonOffsetY).
  static constexpr double kUnset = 9223372036854775808.0;

  // Factories; an empty string means no title, message or special button.
  static Ptr alertViewWithTitle(const std::string& title, const std::string& message, QBAlertViewStyle style,
                                Titles buttonTitles, const std::string& cancelButtonTitle,
                                const std::string& destructiveButtonTitle);
  // The view comes in as a shared_ptr, so the caller may drop its own reference once the alert
  // holds the view.
  static Ptr alertViewWithViewAndTitle(const std::string& title, const std::string& message,
                                       QBAlertViewStyle style, std::shared_ptr<ui::View> view, Titles buttonTitles,
                                       const std::string& cancelButtonTitle,
                                       const std::string& destructiveButtonTitle);
  static Ptr alertViewWithActivityIndicatorAndTitle(const std::string& title, const std::string& message,
                                                    QBAlertViewStyle style, const std::string& progressLabelText,
                                                    Titles buttonTitles, const std::string& cancelButtonTitle,
                                                    const std::string& destructiveButtonTitle);
  static Ptr alertViewWithProgressViewAndTitle(const std::string& title, const std::string& message,
                                               QBAlertViewStyle style, float progress,
                                               const std::string& progressLabelText, Titles buttonTitles,
                                               const std::string& cancelButtonTitle,
                                               const std::string& destructiveButtonTitle);
  // Text-field alerts are always of the alert style.
  static Ptr alertViewWithTextFieldsAndTitle(const std::string& title, const std::string& message,
                                             uint64_t numberOfTextFields, TextFieldsSetupHandler setup,
                                             Titles buttonTitles, const std::string& cancelButtonTitle,
                                             const std::string& destructiveButtonTitle);
  // The handler and delegate forms of each factory.
  void setHandlers(ActionHandler action, Handler cancel, Handler destructive);
  // Returns the same alert, not a copy, so the call can be chained straight onto a factory. The
  // arguments are moved on into setHandlers(), which saves copying whatever the callbacks
  // captured.
  Ptr withHandlers(ActionHandler action, Handler cancel, Handler destructive) {
    setHandlers(std::move(action), std::move(cancel), std::move(destructive));
    return shared_from_this();
  }
  // The alert keeps just a weak reference, so the caller must own the delegate elsewhere. A
  // delegate whose sole owner is a temporary in this call is gone when the statement ends.
  Ptr withDelegate(std::weak_ptr<QBAlertViewDelegate> d) {
    setDelegate(std::move(d));
    return shared_from_this();
  }

  // The process-wide appearance whose values every new alert copies.
  static QBAlertView& appearance();
  // The same instance: no alert looks different by where it is shown.
  static QBAlertView& appearanceWhenContainedIn(const std::vector<std::string>& containerClassNames) {
    (void)containerClassNames;
    return appearance();
  }
  // The same instance again: no alert looks different by the traits it is
  // shown with either.
  static QBAlertView& appearanceForTraitCollection(const ui::TraitCollection& traits) {
    (void)traits;
    // The cast to void marks the parameter as unused on purpose. What comes back is a reference to
    // shared state: a change made through it for one set of traits holds for all of them.
    return appearance();
  }
  static QBAlertView& appearanceForTraitCollection(const ui::TraitCollection& traits,
                                                   const std::vector<std::string>& containerClassNames) {
    (void)traits;
    // Drops the traits and forwards the class names, which the callee drops too, so this form also
    // ends at appearance().
    return appearanceWhenContainedIn(containerClassNames);
  }
  // Back to the defaults, forgetting what callers set (tests).
  static void resetAppearance();

  // Public although callers should not use it, since std::make_shared cannot reach a private
  // constructor. Title, message and button titles are not parameters here and are empty until
  // something fills them in.
  QBAlertView(QBAlertViewStyle style, QBAlertViewType type);  // use the factories
  ~QBAlertView();

  // Model.
  QBAlertViewStyle style() const { return style_; }
  QBAlertViewType type() const { return type_; }
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  // This and the string getters return references into the alert. They show later changes and
  // dangle once the alert is destroyed, so copy the value if it has to outlive the alert.
  const Titles& buttonTitles() const { return buttonTitles_; }
  const std::string& cancelButtonTitle() const { return cancelButtonTitle_; }
  const std::string& destructiveButtonTitle() const { return destructiveButtonTitle_; }
  std::shared_ptr<ui::View> innerView() const { return innerView_; }
  const std::vector<std::shared_ptr<ui::TextField>>& textFieldsArray() const { return textFields_; }
  float progress() const { return progress_; }
  void setProgress(float p);
  const std::string& progressLabelText() const { return progressLabelText_; }
  void setProgressLabelText(const std::string& text);
  void setProgressAndLabelText(float p, const std::string& text);
  // Starts at the largest int64_t, not at 0, so a caller can use 0 and other small numbers as tags
  // and still tell them from an untagged alert.
  int64_t tag = std::numeric_limits<int64_t>::max();
  // Null when no delegate was set or when it has since been destroyed, so test the result before
  // use. The returned pointer keeps the delegate alive while the caller holds it.
  std::shared_ptr<QBAlertViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QBAlertViewDelegate> d);
  bool isShowing() const { return showing_; }
  bool isInitialized() const { return initialized_; }
  bool exists() const { return exists_; }
  // True in every state, so it cannot tell a shown alert from a dismissed one; isShowing() and
  // exists() carry that.
  bool isValid() const { return true; }
  double keyboardHeight() const { return keyboardHeight_; }

  // Appearance (defaults in the appearance instance).
  uint64_t windowLevel = 0;  // 0 above the status bar, 1 below
  bool cancelOnTouch() const { return cancelOnTouch_; }
  // The flag records that the caller made a choice, which the value alone cannot show:
  // setCancelOnTouch(true) leaves the default true as it was but still raises userCancelOnTouch_.
  void setCancelOnTouch(bool v) { cancelOnTouch_ = v; userCancelOnTouch_ = true; }
  // Options that are plain fields, like this one, leave no trace of who set them. Those for which
  // it matters whether the caller chose the value are private and have a setter that raises a user
  // flag.
  bool dismissOnAction = true;
  bool shouldDismissAnimated = true;
  bool padShowsActionSheetFromBottom = false;
  bool oneRowOneButton = false;
  ColorPtr tintColor() const { return tintColor_; }
  // Tint-following colours with their user flag raised must keep the caller's value here, so the
  // result depends on which colour setters ran before. The tint itself has no such flag.
  void setTintColor(ColorPtr c);
  ColorPtr coverColor;
  // What lies behind the cover, and behind the panel, is blurred with it
  // (none: not blurred); the colours are laid over the blur.
  std::optional<ui::BlurEffectStyle> coverBlurEffect;
  double coverAlpha = 1.0;
  ColorPtr backgroundColor;
  std::optional<ui::BlurEffectStyle> backgroundBlurEffect;
  ColorPtr separatorsColor;
  double buttonsHeight() const { return buttonsHeight_; }
  // Raises the flag even for an unchanged value: setButtonsHeight(44) keeps the default height but
  // marks it as the caller's.
  void setButtonsHeight(double h) { buttonsHeight_ = h; userButtonsHeight_ = true; }
  double textFieldsHeight = 44;
  double offsetVertical = 8;
  double cancelButtonOffsetY = 8;
  // kUnset is 2 to the power 63, which a double holds exactly, so testing for it with == is
  // reliable. It is also larger than a real height, so taking a minimum with it changes nothing.
  double heightMax = kUnset;
  // Set: the smaller of it and the app window's shorter side; else by style.
  double width() const;
  // Stores the value as given; the limit is applied when width() reads it. With an app window
  // whose shorter side is 320, setWidth(400) makes width() return 320, and setWidth(280) makes it
  // return 280. Passing kUnset goes back to the width chosen by style.
  void setWidth(double w) { width_ = w; }
  int64_t indicatorStyle = 1;
  bool showsVerticalScrollIndicator = false;
  double layerCornerRadius = 12;
  ColorPtr layerBorderColor;
  double layerBorderWidth = 0;
  ColorPtr layerShadowColor;
  double layerShadowRadius = 0;
  ui::Size layerShadowOffset;
  // No member holds the opacity under its own name, so unlike the radius and offset above it
  // cannot be assigned directly; go through this pair.
  double layerShadowOpacity() const;
  void setLayerShadowOpacity(double opacity);
  double animationDuration = 0.5;
  double initialScale = 1.2;
  double finalScale = 0.95;
  ColorPtr titleTextColor() const { return titleTextColor_; }
  // A null colour counts as a choice too: the flag goes up whatever the argument is.
  void setTitleTextColor(ColorPtr c) { titleTextColor_ = std::move(c); userTitleTextColor_ = true; }
  ui::TextAlignment titleTextAlignment = ui::TextAlignment::Center;
  FontPtr titleFont() const { return titleFont_; }
  void setTitleFont(FontPtr f) { titleFont_ = std::move(f); userTitleFont_ = true; }
  ColorPtr messageTextColor() const { return messageTextColor_; }
  void setMessageTextColor(ColorPtr c) { messageTextColor_ = std::move(c); userMessageTextColor_ = true; }
  ui::TextAlignment messageTextAlignment = ui::TextAlignment::Center;
  FontPtr messageFont;

  // The values of one kind of button.
  struct ButtonLook {
    // Null until assigned, so a fresh ButtonLook has no colours. Copying a look copies the
    // pointers, and the copies share the same colour objects, which is harmless because those are
    // const.
    ColorPtr titleColor, titleColorHighlighted, titleColorDisabled;
    ColorPtr backgroundColor, backgroundColorHighlighted, backgroundColorDisabled;
    FontPtr font;
    ui::TextAlignment textAlignment = ui::TextAlignment::Center;
    uint64_t numberOfLines = 1;
    int64_t lineBreakMode = 5;
    // About 0.78: text set at 18 points may shrink to 14 and no further. The literals must stay
    // floating point, since 14 / 18 in integers is 0. As in UIKit, the factor matters while
    // adjustsFontSizeToFitWidth is true.
    double minimumScaleFactor = 14.0 / 18.0;
    bool adjustsFontSizeToFitWidth = true;
    uint64_t iconPosition = 0;
    ui::ImagePtr iconImage, iconImageHighlighted, iconImageDisabled;
  };
  // Read as they are; changed through the setters below, so that a colour
  // the caller sets is one the tint no longer reaches.
  const ButtonLook& buttons() const { return buttons_; }
  const ButtonLook& cancelButtonLook() const { return cancelButtonLook_; }
  const ButtonLook& destructiveButtonLook() const { return destructiveButtonLook_; }
  // Whole looks: a tint-following colour that differs from the current one
  // counts as set by the caller.
  void setButtons(ButtonLook look);
  // Has to compare the new look with the current one before storing it, because the title colour
  // and the highlighted background each have a user flag. Once the look is overwritten, the
  // difference can no longer be seen.
  void setCancelButtonLook(ButtonLook look);
  // A plain move is enough because no destructive colour has a user flag, so there is nothing to
  // compare first. Give one a flag and this setter must change to match setCancelButtonLook().
  void setDestructiveButtonLook(ButtonLook look) { destructiveButtonLook_ = std::move(look); }
  std::vector<ui::ImagePtr> buttonsIconImages, buttonsIconImagesHighlighted, buttonsIconImagesDisabled;
  // Tint-following colours: setting them stops the tint from reaching them.
  void setButtonsTitleColor(ColorPtr c) { buttons_.titleColor = std::move(c); userButtonsTitleColor_ = true; }
  // The two tint-following colours of a look are flagged separately. After this call the tint may
  // still change the title colour, unless setButtonsTitleColor() was called as well.
  void setButtonsBackgroundColorHighlighted(ColorPtr c) {
    buttons_.backgroundColorHighlighted = std::move(c);
    userButtonsBackgroundColorHighlighted_ = true;
  }
  // The cancel button has flags of its own, so colours set for the ordinary buttons do not shield
  // it from the tint, nor the other way round.
  void setCancelButtonTitleColor(ColorPtr c) {
    cancelButtonLook_.titleColor = std::move(c);
    userCancelButtonTitleColor_ = true;
  }
  void setCancelButtonBackgroundColorHighlighted(ColorPtr c) {
    cancelButtonLook_.backgroundColorHighlighted = std::move(c);
    userCancelButtonBackgroundColorHighlighted_ = true;
  }
  ColorPtr activityIndicatorViewColor() const { return activityIndicatorViewColor_; }
  void setActivityIndicatorViewColor(ColorPtr c) {
    activityIndicatorViewColor_ = std::move(c);
    userActivityIndicatorViewColor_ = true;
  }
  ColorPtr progressViewProgressTintColor() const { return progressViewProgressTintColor_; }
  void setProgressViewProgressTintColor(ColorPtr c) {
    progressViewProgressTintColor_ = std::move(c);
    userProgressViewProgressTintColor_ = true;
  }
  int64_t activityIndicatorViewStyle = 0;
  ColorPtr progressViewTrackTintColor;
  // Drawn in place of the tint colours when set.
  ui::ImagePtr progressViewProgressImage, progressViewTrackImage;
  ColorPtr progressLabelTextColor;
  ui::TextAlignment progressLabelTextAlignment = ui::TextAlignment::Center;
  FontPtr progressLabelFont;
  uint64_t progressLabelNumberOfLines = 1;
  int64_t progressLabelLineBreakMode = 4;
  ColorPtr textFieldsBackgroundColor, textFieldsTextColor;
  FontPtr textFieldsFont;
  ui::TextAlignment textFieldsTextAlignment = ui::TextAlignment::Left;
  int64_t textFieldsClearButtonMode = 3;
  bool textFieldsClearsOnBeginEditing = false;
  bool textFieldsAdjustsFontSizeToFitWidth = false;
  // As in UIKit, a lower bound for shrinking text to fit, so it has no effect while
  // textFieldsAdjustsFontSizeToFitWidth is false, its default.
  double textFieldsMinimumFontSize = 12;

  // Handlers.
  Handler willShowHandler, didShowHandler, willDismissHandler, didDismissHandler;
  // Receives the alert by reference, so a callback need not capture it. Capturing a Ptr to the
  // alert that stores the callback makes an ownership cycle, and neither is freed until the
  // handler is cleared.
  ActionHandler actionHandler;
  Handler cancelHandler, destructiveHandler;
  ActionHandler didDismissAfterActionHandler;
  Handler didDismissAfterCancelHandler, didDismissAfterDestructiveHandler;
  // The duration is passed in so that the caller's own animations can run for as long as the
  // alert's.
  AnimationsBlock showAnimationsBlock, dismissAnimationsBlock;

  // Entry points.
  void showAnimated(bool animated, Completion completion);
  void showAnimated() { showAnimated(true, nullptr); }
  // Unlike showAnimated() without arguments, this shows without animation. Both pass an empty
  // completion, and calling an empty std::function throws, so the code that receives it has to
  // test it first.
  void show() { showAnimated(false, nullptr); }
  // Dismissal gives up the reference the alert holds on itself. Code that touches the alert
  // afterwards should hold a Ptr, or the object may already be destroyed.
  void dismissAnimated(bool animated, Completion completion);
  void dismissAnimated() { dismissAnimated(true, nullptr); }
  void dismiss() { dismissAnimated(false, nullptr); }
  // Morphs this shown alert into `alert`: the new one is shown hidden, the
  // panels cross-fade and the shadow moves to the new frame, then this one
  // is dismissed at once and the new one completes its show. Only while
  // this alert is showing.
  void transitionToAlertView(const Ptr& alert, Completion completion);
  void transitionToAlertView(const Ptr& alert) { transitionToAlertView(alert, nullptr); }

  void setButtonEnabled(bool enabled, uint64_t index);
  // Takes the index first, the reverse of setButtonEnabled(). Both types convert silently, so a
  // mix-up compiles: setButtonEnabled(2, true) turns 2 into true and true into 1, and enables
  // button 1 instead of button 2.
  void setButtonAtIndex(uint64_t index, bool enabled) { setButtonEnabled(enabled, index); }
  bool isButtonEnabledAtIndex(uint64_t index) const;
  bool cancelButtonEnabled() const { return cancelButtonEnabled_; }
  void setCancelButtonEnabled(bool enabled);
  bool destructiveButtonEnabled() const { return destructiveButtonEnabled_; }
  void setDestructiveButtonEnabled(bool enabled);
  void setButtonPropertiesAtIndex(uint64_t index, const std::function<void(QBAlertViewButtonProperties&)>& handler);

  // Takes the same path as a press on the cancel button, but with no view behind it, so
  // cancelAction() must cope with a null sender. The same holds for forceDestructive().
  void forceCancel() { cancelAction(nullptr); }
  void forceDestructive() { destructiveAction(nullptr); }
  void forceActionAtIndex(uint64_t index);

  // Views (after show).
  std::shared_ptr<ui::Window> window() const { return window_; }
  // These getters return owning pointers, so a caller that stores one keeps the view alive after
  // the alert has let go of it. Test for null, since an alert has just the views its content calls
  // for.
  std::shared_ptr<ui::View> view() const { return view_; }
  std::shared_ptr<ui::ScrollView> scrollView() const { return scrollView_; }
  // Null also when the buttons are not in a table. tableLayout() reads this very pointer, so its
  // answer means something only after the views have been built.
  std::shared_ptr<ui::TableView> tableView() const { return tableView_; }
  std::shared_ptr<ui::Label> titleLabel() const { return titleLabel_; }
  std::shared_ptr<ui::Label> messageLabel() const { return messageLabel_; }
  std::shared_ptr<ui::View> innerContainerView() const { return innerContainerView_; }
  std::shared_ptr<ui::VisualEffectView> backgroundView() const { return backgroundView_; }
  std::shared_ptr<QBAlertViewShadowView> shadowView() const { return shadowView_; }
  std::shared_ptr<ui::VisualEffectView> blurView() const { return blurView_; }
  std::shared_ptr<QBAlertViewShadowView> shadowCancelView() const { return shadowCancelView_; }
  std::shared_ptr<ui::VisualEffectView> blurCancelView() const { return blurCancelView_; }
  std::shared_ptr<QBAlertViewButton> firstButton() const { return firstButton_; }
  std::shared_ptr<QBAlertViewButton> secondButton() const { return secondButton_; }
  std::shared_ptr<QBAlertViewButton> thirdButton() const { return thirdButton_; }
  std::shared_ptr<QBAlertViewButton> cancelButton() const { return cancelButton_; }
  std::shared_ptr<QBAlertViewButton> destructiveButton() const { return destructiveButton_; }
  std::shared_ptr<ui::ProgressView> progressView() const { return progressView_; }
  std::shared_ptr<ui::ActivityIndicatorView> activityIndicator() const { return activityIndicator_; }
  std::shared_ptr<ui::Label> progressLabel() const { return progressLabel_; }

  // Layout, for the current container size when `size` is zero.
  void layoutValidateWithSize(ui::Size size);

 private:
  // Declared but not defined here, which keeps its details out of files that include this header.
  // adapter_ can still own one, since a shared_ptr member accepts an incomplete type.
  class Adapter;
  friend class Adapter;
  static void initAsAppearance(QBAlertView& a);
  void setupDefaults();
  void subviewsValidate();
  std::shared_ptr<QBAlertViewShadowView> makeShadowView() const;
  std::shared_ptr<ui::VisualEffectView> makeBlurView() const;
  // y is both input and output: the caller passes the vertical position reached so far and carries
  // on from the value left in it. The order of such calls therefore decides the order on screen.
  void makeRowOrTable(double& y);
  void makeTable(double& y);
  std::shared_ptr<QBAlertViewButton> makeButton(const std::string& title, const ButtonLook& look, bool enabled);
  // Returned by value, so adjusting the result for one button leaves the shared buttons_
  // untouched.
  ButtonLook lookForIndex(uint64_t index) const;
  void configCell(QBAlertViewCell& cell, int row) const;
  // Counts the ordinary titles alone; the cancel and destructive titles are stored apart and add
  // nothing. The cast gives the int that the row functions take.
  int rowCount() const { return static_cast<int>(buttonTitles_.size()); }
  bool tableLayout() const { return tableView_ != nullptr; }
  bool cancelSeparate() const;
  bool padCentered() const;
  void actionAtIndex(uint64_t index, const std::string& title);
  // sender is null when the call comes from forceCancel().
  void cancelAction(ui::View* sender);
  void destructiveAction(ui::View* sender);
  void selectRow(int row);
  void runWill(bool show);
  void runDid(bool show);
  // The default dictionary is a temporary that lives until the calling statement ends, so anything
  // that needs info later must copy it.
  void post(const char* name, const ns::Dictionary& info = {});
  void applyShownState();
  void applyDismissedState();
  // Differs from the public overload by the extra bool in the middle, which lets a transition show
  // the new alert hidden. Keep the two flags in order, as swapping them still compiles.
  void showAnimated(bool animated, bool hidden, Completion completion);
  void addObservers();
  void showComplete();
  void dismissComplete();
  // The steps of transitionToAlertView after the own panel faded out.
  void transitionMoveShadow(const Ptr& next, Completion completion);
  void transitionCrossFade(const Ptr& next, Completion completion);
  // The separate cancel button with its shadow and blur views (if any).
  std::vector<ui::View*> cancelViews() const;

  QBAlertViewStyle style_;
  QBAlertViewType type_;
  std::string title_, message_;
  Titles buttonTitles_;
  std::string cancelButtonTitle_, destructiveButtonTitle_;
  std::shared_ptr<ui::View> innerView_;
  uint64_t numberOfTextFields_ = 0;
  TextFieldsSetupHandler textFieldsSetupHandler_;
  std::vector<std::shared_ptr<ui::TextField>> textFields_;
  float progress_ = 0;
  std::string progressLabelText_;
  std::weak_ptr<QBAlertViewDelegate> delegate_;
  bool showing_ = false, initialized_ = false, exists_ = false;
  double keyboardHeight_ = 0;
  // std::vector<bool> packs its elements, so a bool& cannot be bound to one. operator[] does not
  // check the index, so an index from a caller has to be compared with the size first.
  std::vector<bool> buttonsEnabled_;
  // Keyed by button index and sparse: a button without special properties needs no entry. Look
  // entries up with find(), because operator[] would insert an empty one.
  std::map<uint64_t, QBAlertViewButtonProperties> buttonsProperties_;
  // Kept outside buttonsEnabled_ because these two buttons have no index among the ordinary
  // titles.
  bool cancelButtonEnabled_ = true, destructiveButtonEnabled_ = true;

  bool cancelOnTouch_ = true, userCancelOnTouch_ = false;
  ColorPtr tintColor_;
  ButtonLook buttons_, cancelButtonLook_, destructiveButtonLook_;
  double buttonsHeight_ = 44;
  bool userButtonsHeight_ = false;
  // The raw requested width, possibly kUnset or wider than the window. Layout code should call
  // width() instead of reading this.
  double width_ = kUnset;
  ColorPtr titleTextColor_, messageTextColor_;
  FontPtr titleFont_;
  bool userTitleTextColor_ = false, userTitleFont_ = false, userMessageTextColor_ = false;
  // One flag for each tint-following colour, here and in the next two lines. A new colour of that
  // kind needs a flag, a setter that raises it, a check where the tint is applied and, if it is
  // part of a ButtonLook, a comparison in the whole-look setter.
  bool userButtonsTitleColor_ = false, userButtonsBackgroundColorHighlighted_ = false;
  bool userCancelButtonTitleColor_ = false, userCancelButtonBackgroundColorHighlighted_ = false;
  bool userActivityIndicatorViewColor_ = false, userProgressViewProgressTintColor_ = false;
  ColorPtr activityIndicatorViewColor_, progressViewProgressTintColor_;

  std::shared_ptr<Adapter> adapter_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::ViewController> viewController_;
  std::shared_ptr<ui::View> view_;
  std::shared_ptr<ui::VisualEffectView> backgroundView_, blurView_, blurCancelView_;
  std::shared_ptr<QBAlertViewShadowView> shadowView_, shadowCancelView_;
  std::shared_ptr<ui::ScrollView> scrollView_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::Label> titleLabel_, messageLabel_, progressLabel_;
  std::shared_ptr<ui::View> innerContainerView_;
  std::shared_ptr<QBAlertViewButton> firstButton_, secondButton_, thirdButton_, cancelButton_, destructiveButton_;
  std::shared_ptr<ui::ActivityIndicatorView> activityIndicator_;
  std::shared_ptr<ui::ProgressView> progressView_;
  std::shared_ptr<QBAlertViewCell> heightCell_;
  ui::Point scrollViewCenterShowed_, scrollViewCenterHidden_, cancelButtonCenterShowed_, cancelButtonCenterHidden_;
  std::vector<ns::NotificationCenter::TokenPtr> observers_;
  // Held from show until dismissal, as the window's controller would.
  Ptr keepAlive_;
  // Static, so the registration belongs to the class and is done once, not for each alert.
  static const bool runtimeClass_;  // its object members, registered with the runtime
};
