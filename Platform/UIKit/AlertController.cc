/*
 * Shows the alert or sheet as one panel inside a container view, and lays the panel out afresh
 * whenever something it shows changes. Setters, added actions and a change of an action's enabled
 * state all end in rebuild(), which does nothing until loadView() has made the panel, so a
 * controller can be configured before it has a view. rebuild() moves a single y down through
 * texts, fields and buttons, and its last value is the panel's height. Button taps and the escape
 * gesture meet in tapAction(), which dismisses first and runs the action from the completion.
 */
#include "Platform/UIKit/AlertController.h"

#include <algorithm>
#include <optional>

#include "Platform/Foundation/Error.h"
#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/DeviceInfo.h"
#include "Platform/UIKit/DrawingKit.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/SystemColors.h"
#include "Platform/UIKit/TextField.h"

namespace ui {

namespace {
// The panel the renderer prints as "Alert "Title"" or "ActionSheet "Title"".
class AlertPanel : public View {
 public:
  // The owner holds the panel, so the panel points back without owning; it must not be asked for
  // its text once the owner is gone.
  AlertPanel(AlertController* owner, AlertControllerStyle style) : owner_(owner), style_(style) {}
  std::string typeName() const override { return "AlertPanel"; }
  std::string screenText() const override {
    std::string kind = style_ == AlertControllerStyle::Alert ? "Alert" : "ActionSheet";
    return owner_->title().empty() ? kind : kind + " \"" + owner_->title() + "\"";
  }
  // A sheet on a phone stands its cancel button apart, in a rounded group
  // of its own from `top` down; the panel then draws both groups itself.
  void setCancelGroupTop(std::optional<double> top) {
    cancelGroupTop_ = top;
    // With two groups the panel itself turns clear and square, so that the gap between them shows
    // what lies behind.
    setBackgroundColor(top ? Color::clear() : groupColor());
    layer().setCornerRadius(top ? 0 : kCorner);
    setNeedsDisplay();
  }
  static ColorPtr groupColor() { return Color::withWhite(0.97); }

  // The groups, hairlines above the buttons and between buttons side by
  // side; the texts, fields and buttons are subviews.
  void drawRect(const Rect&) override {
    cg::ImageContext& context = drawing::current();
    Rect b = bounds();
    if (cancelGroupTop_) {
      // With the cancel group at 165 the first group ends at 157, leaving the 8 points between
      // them unpainted.
      double gap = *cancelGroupTop_ - kCancelGap;
      drawing::fill(context, *groupColor(), cg::Path::roundedRect(Rect(0, 0, b.width(), gap), kCorner));
      drawing::fill(context, *groupColor(),
                    cg::Path::roundedRect(Rect(0, *cancelGroupTop_, b.width(), b.height() - *cancelGroupTop_),
                                          kCorner));
    }
    // One device pixel in points: 0.5 at a scale of 2.
    double pixel = 1 / context.scale();
    ColorPtr color = separatorColor();
    for (const auto& v : subviews()) {
      if (!dynamic_cast<Button*>(v.get())) continue;
      Rect f = v->frame();
      // The cancel button standing apart has no line above it; rebuild() gives its frame and the
      // group the same y, so an exact comparison works.
      if (!cancelGroupTop_ || f.minY() != *cancelGroupTop_)
        drawing::fill(context, *color, Rect(f.minX(), f.minY(), f.width(), pixel));
      // Only the right one of two buttons side by side starts beyond 0, at 135 in an alert.
      if (f.minX() > 0) drawing::fill(context, *color, Rect(f.minX(), f.minY(), pixel, f.height()));
    }
  }

  static constexpr double kCorner = 13;
  static constexpr double kCancelGap = 8;

 private:
  AlertController* owner_;
  AlertControllerStyle style_;
  std::optional<double> cancelGroupTop_;
};
// The title: its text is already on the panel's line.
class TitleLabel : public Label {
 public:
  std::string screenText() const override { return {}; }
};
}  // namespace

AlertController::AlertController(std::string title, std::string message, AlertControllerStyle style)
    : style_(style), message_(std::move(message)) {
  // The base setter is enough here, as there is no panel yet for the override's rebuild() to lay
  // out.
  ViewController::setTitle(std::move(title));
  setModalPresentationStyle(style == AlertControllerStyle::ActionSheet && DeviceInfo::current().isPad()
                                ? ModalPresentationStyle::Popover
                                : ModalPresentationStyle::Custom);
}

AlertController::~AlertController() {
  // Actions are shared and may outlive the controller, while their observers hold it as a plain
  // pointer.
  for (auto& a : actions_) a->setChangeObserver(nullptr);
}

void AlertController::setMessage(std::string m) {
  message_ = std::move(m);
  rebuild();
}

void AlertController::setTitle(std::string title) {
  ViewController::setTitle(std::move(title));
  rebuild();
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
  if (!action) return;
  // Checked before anything is changed, so a refused action leaves the controller as it was.
  if (action->style() == AlertActionStyle::Cancel &&
      std::any_of(actions_.begin(), actions_.end(),
                  [](const auto& a) { return a->style() == AlertActionStyle::Cancel; })) {
    throw ns::Exception("NSInternalInconsistencyException",
                        "UIAlertController can only have one action with a style of UIAlertActionStyleCancel");
  }
  // A shared pointer here would form a cycle through actions_ and the observer; the destructor
  // clears the observer instead.
  AlertController* self = this;
  action->setChangeObserver([self] { self->rebuild(); });
  actions_.push_back(std::move(action));
  rebuild();
}

void AlertController::addTextField(std::function<void(TextField&)> configure) {
  if (style_ != AlertControllerStyle::Alert) {
    throw ns::Exception("NSInternalInconsistencyException",
                        "Text fields can only be added to an alert controller of style UIAlertControllerStyleAlert");
  }
  // Only a starting frame: rebuild() sets the width to the panel's less 32 (270 - 32 = 238) and
  // the height to 24.
  auto field = std::make_shared<TextField>(Rect(0, 0, 238, 30));
  field->setBorderStyle(TextBorderStyle::Line);
  field->setFont(Font::systemFont(13));
  // Runs after the defaults, so it can override the border and font.
  if (configure) configure(*field);
  textFields_.push_back(field);
  rebuild();
}

// Alert actions Save, Cancel come out as Cancel, Save; A, Cancel, B come out as A, B, Cancel. One
// slot for cancel is enough because addAction() refuses a second.
std::vector<std::shared_ptr<AlertAction>> AlertController::displayOrder() const {
  std::vector<std::shared_ptr<AlertAction>> out;
  std::shared_ptr<AlertAction> cancel;
  for (const auto& a : actions_) {
    if (a->style() == AlertActionStyle::Cancel) cancel = a;
    else out.push_back(a);
  }
  if (cancel) {
    // Two buttons side by side put cancel on the left; otherwise it goes last.
    if (style_ == AlertControllerStyle::Alert && actions_.size() == 2) out.insert(out.begin(), cancel);
    else out.push_back(cancel);
  }
  return out;
}

void AlertController::loadView() {
  auto container = View::make(Screen::main().bounds());
  container->setOpaque(false);
  container->setBackgroundColor(Color::withWhite(0, 0.2));
  // The view and panel_ must both be in place before rebuild(), which measures the one and fills
  // the other.
  setView(container);
  auto panel = std::make_shared<AlertPanel>(this, style_);
  panel->setCancelGroupTop(std::nullopt);
  panel_ = panel;
  container->addSubview(panel_);
  rebuild();
}

void AlertController::rebuild() {
  if (!panel_) return;
  // Walks a copy because removal changes the panel's own list. Text fields live on in textFields_
  // and are put back with their contents; labels and buttons are made anew.
  for (const auto& v : std::vector<std::shared_ptr<View>>(panel_->subviews())) v->removeFromSuperview();
  // A pad shows an action sheet as a popover: the panel itself, as large as
  // what it holds, with nothing dimming the screen around it.
  const bool popover = modalPresentationStyle() == ModalPresentationStyle::Popover && DeviceInfo::current().isPad();
  // A popover's view is shrunk to the panel further down, so its bounds can't stand for the
  // screen.
  Rect screen = popover ? Screen::main().bounds() : view()->bounds();
  // A sheet keeps 8 points free on each side up to a width of 400: a 320-point screen gives 304.
  double width = style_ == AlertControllerStyle::Alert ? 270 : std::min(screen.width() - 16, 400.0);
  double y = 16;
  auto addLabel = [&](const std::string& text, std::shared_ptr<const Font> font, ColorPtr color, bool isTitle) {
    // An empty title or message takes up no height.
    if (text.empty()) return;
    std::shared_ptr<Label> label = isTitle ? std::make_shared<TitleLabel>() : std::make_shared<Label>();
    label->setNumberOfLines(0);
    label->setTextAlignment(TextAlignment::Center);
    label->setFont(std::move(font));
    label->setTextColor(std::move(color));
    label->setText(text);
    Size s = label->sizeThatFits({width - 32, 0});
    label->setFrame(Rect(16, y, width - 32, s.height));
    panel_->addSubview(label);
    y += s.height + 4;
  };
  bool sheet = style_ == AlertControllerStyle::ActionSheet;
  addLabel(title(), sheet ? Font::boldSystemFont(13) : Font::boldSystemFont(17),
           sheet ? secondaryLabelColor() : Color::black(), true);
  addLabel(message_, Font::systemFont(13), sheet ? secondaryLabelColor() : Color::black(), false);
  for (const auto& field : textFields_) {
    field->setFrame(Rect(16, y + 4, width - 32, 24));
    panel_->addSubview(field);
    // 4 points above the field, its height of 24 and 4 below.
    y += 32;
  }
  y += 12;
  auto order = displayOrder();
  bool sideBySide = style_ == AlertControllerStyle::Alert && order.size() == 2;
  // The action the alert leans to is in bold: the preferred one, else the
  // cancel action, as a phone shows them.
  std::shared_ptr<AlertAction> emphasized = preferred_;
  for (const auto& a : actions_)
    if (!emphasized && a->style() == AlertActionStyle::Cancel) emphasized = a;
  std::optional<double> cancelGroupTop;
  // The controller owns the panel and so its buttons; a strong reference in their targets would
  // keep it alive for good.
  std::weak_ptr<Responder> weak = weak_from_this();
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& action = order[i];
    auto button = Button::withType(ButtonType::System);
    button->setTitle(action->title());
    button->setEnabled(action->isEnabled());
    if (action == emphasized) {
      button->titleLabel().setFont(Font::boldSystemFont(button->titleLabel().font()->pointSize()));
    }
    if (action->style() == AlertActionStyle::Destructive) button->setTitleColor(systemRedColor());
    button->setAccessibilityIdentifier(action->title());
    button->addTarget(this, [weak, action](Control&) {
      if (auto self = std::static_pointer_cast<AlertController>(weak.lock())) self->tapAction(action);
    }, kControlEventTouchUpInside);
    if (sideBySide) {
      button->setFrame(Rect(i == 0 ? 0 : width / 2, y, width / 2, 44));
    } else {
      // Cancel is last in the order, so nothing follows its group. From y = 100 with two actions,
      // the first button fills 100 to 157, cancel starts at 165 and the panel ends at 222.
      if (sheet && !popover && action->style() == AlertActionStyle::Cancel && order.size() > 1) {
        y += AlertPanel::kCancelGap;
        cancelGroupTop = y;
      }
      button->setFrame(Rect(0, y, width, sheet ? 57 : 44));
      y += sheet ? 57 : 44;
    }
    panel_->addSubview(button);
  }
  // Both buttons share one row, so y moves on once, after the loop.
  if (sideBySide) y += 44;
  // Passed even when empty, which brings back the single background after a layout with two
  // groups.
  static_cast<AlertPanel*>(panel_.get())->setCancelGroupTop(cancelGroupTop);
  if (popover) {
    view()->setBackgroundColor(Color::clear());
    panel_->setFrame(Rect(0, 0, width, y));
    setPreferredContentSize({width, y});
    // Already shown: it keeps its place and takes its new size.
    if (presentingViewController()) {
      // Its centre stays put: a view centred at 300 that becomes 260 high runs from 170 to 430.
      Rect shown = view()->frame();
      view()->setFrame(Rect(shown.midX() - width / 2, shown.midY() - y / 2, width, y));
    }
    return;
  }
  double x = (screen.width() - width) / 2;
  // On a 568-point screen a sheet 222 high starts at 338, 8 above the bottom edge, and an alert
  // 168 high at 200.
  double top = sheet ? screen.height() - y - 8 : (screen.height() - y) / 2;
  panel_->setFrame(Rect(x, top, width, y));
}

void AlertController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  if (!textFields_.empty()) textFields_.front()->becomeFirstResponder();
}

bool AlertController::accessibilityPerformEscape() {
  for (const auto& action : actions_) {
    // A disabled cancel action or a dismissal already under way leaves the gesture unhandled.
    if (action->style() != AlertActionStyle::Cancel || !action->isEnabled() || acting_) continue;
    tapAction(action);
    return true;
  }
  return false;
}

void AlertController::tapAction(const std::shared_ptr<AlertAction>& action) {
  // acting_ stays set during the animated dismissal, so a second tap can't run another handler.
  if (!action || !action->isEnabled() || acting_) return;
  acting_ = true;
  // The completion holds the controller, which its presenter may let go of on dismissal.
  auto self = std::static_pointer_cast<AlertController>(shared());
  dismissViewController(true, [self, action] {
    // Cleared before the handler runs, so the handler may show this controller again.
    self->acting_ = false;
    action->run();
  });
}

}  // namespace ui
