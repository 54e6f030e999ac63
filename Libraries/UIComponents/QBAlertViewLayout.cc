// Building and placing the alert's views (part of QBAlertView).
#include <algorithm>
#include <cmath>
#include <limits>

#include "Libraries/UIComponents/QBAlertView.h"
#include "Libraries/UIComponents/QBAlertViewAdapter.h"
#include "Libraries/UIComponents/QBAlertViewButton.h"
#include "Libraries/UIComponents/QBAlertViewCell.h"
#include "Libraries/UIComponents/QBAlertViewHelper.h"
#include "Libraries/UIComponents/QBAlertViewShadowView.h"
#include "Libraries/UIComponents/QBAlertViewTextField.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/ProgressViews.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/ScrollView.h"
#include "Platform/UIKit/TableView.h"
#include "Platform/UIKit/TextField.h"
#include "Platform/UIKit/ViewController.h"
#include "Platform/UIKit/VisualEffectView.h"
#include "Platform/UIKit/Window.h"

using ui::Point;
using ui::Rect;
using ui::Size;

namespace {

// Passed as a size to measure text with no limit on that side.
constexpr double kUnlimited = std::numeric_limits<double>::max();
// Narrower shares send the buttons to the table: three buttons in a width of 180 would get 60
// each.
constexpr double kMinimumButtonWidth = 64;

std::shared_ptr<ui::View> separator(const QBAlertView::ColorPtr& color, const Rect& frame) {
  auto v = std::make_shared<ui::View>(frame);
  v->setBackgroundColor(color);
  return v;
}

// The width is fixed and the height follows from the wrapped text. Font, line count and text must
// be set before the measurement, or the frame would not match what is drawn.
std::shared_ptr<ui::Label> textLabel(const std::string& text, const QBAlertView::ColorPtr& color,
                                     ui::TextAlignment alignment, const QBAlertView::FontPtr& font, double x,
                                     double y, double width) {
  auto label = std::make_shared<ui::Label>();
  label->setNumberOfLines(0);
  label->setLineBreakMode(ui::LineBreakMode::WordWrap);
  label->setTextColor(color);
  label->setTextAlignment(alignment);
  label->setFont(font);
  label->setBackgroundColor(ui::Color::clear());
  label->setText(text);
  label->setFrame(Rect(x, y, width, label->sizeThatFits(Size(width, kUnlimited)).height));
  return label;
}

// The transform is reset first because a frame set under a scale is read in scaled coordinates and
// would give the view the wrong bounds. The new transform then applies to a correctly sized view.
void placeWithTransform(ui::View& v, const Rect& frame, const ui::AffineTransform& t, double alpha) {
  v.setTransform(ui::AffineTransform());
  v.setFrame(frame);
  v.setTransform(t);
  v.setAlpha(alpha);
}

// Extends the rectangle on every side and keeps its centre: (10, 20, 100, 50) grown by 2 becomes
// (8, 18, 104, 54).
Rect grown(const Rect& r, double by) {
  return Rect(r.minX() - by, r.minY() - by, r.width() + 2 * by, r.height() + 2 * by);
}

Point centerOf(const Rect& r) { return Point(r.midX(), r.midY()); }

}  // namespace

std::shared_ptr<QBAlertViewShadowView> QBAlertView::makeShadowView() const {
  auto v = std::make_shared<QBAlertViewShadowView>();
  v->cornerRadius = layerCornerRadius;
  v->strokeColor = layerBorderColor;
  v->strokeWidth = layerBorderWidth;
  v->shadowColor = layerShadowColor;
  v->shadowBlur = layerShadowRadius;
  v->shadowOffset = layerShadowOffset;
  return v;
}

// The panel's background (and the separate cancel button's), bordered.
std::shared_ptr<ui::VisualEffectView> QBAlertView::makeBlurView() const {
  auto v = std::make_shared<ui::VisualEffectView>(backgroundBlurEffect);
  v->contentView().setBackgroundColor(backgroundColor);
  v->setClipsToBounds(true);
  v->layer().setCornerRadius(layerCornerRadius);
  v->layer().setBorderWidth(layerBorderWidth);
  v->layer().setBorderColor(layerBorderColor);
  // The blur is decoration and lets touches through to the views around it.
  v->setUserInteractionEnabled(false);
  return v;
}

// Builds the view tree once, from back to front, and leaves the content height in the scroll view
// for layoutValidateWithSize to read. The guard matters beyond saving work: makeTable inserts the
// destructive and cancel titles into buttonTitles_, so a second pass could add them twice.
void QBAlertView::subviewsValidate() {
  if (exists_) return;
  exists_ = true;
  const bool sheet = style_ == QBAlertViewStyle::ActionSheet;
  const double W = width();
  const double m = sheet ? 12 : 16;
  const double t = QBAlertViewHelper::separatorHeight();
  // The content's corners lie inside the border, so their radius is smaller. A radius of 8 with a
  // border of 1 gives 6 when a border colour is set and 7 when it is not.
  const double innerRadius = layerCornerRadius - layerBorderWidth - (layerBorderColor ? 1 : 0);

  backgroundView_->setBackgroundColor(coverColor);
  backgroundView_->setEffect(coverBlurEffect);
  backgroundView_->setFrame(view_->bounds());

  shadowView_ = makeShadowView();
  // Whatever is drawn outside the bounds is cut off, which is why the layout makes this view
  // larger than the panel by the border and the shadow radius.
  shadowView_->setClipsToBounds(true);
  view_->addSubview(shadowView_);
  blurView_ = makeBlurView();
  view_->addSubview(blurView_);
  scrollView_ = std::make_shared<ui::ScrollView>();
  scrollView_->setBackgroundColor(ui::Color::clear());
  scrollView_->setIndicatorStyle(static_cast<ui::ScrollViewIndicatorStyle>(indicatorStyle));
  scrollView_->setShowsVerticalScrollIndicator(showsVerticalScrollIndicator);
  scrollView_->setAlwaysBounceVertical(false);
  scrollView_->setBounces(false);
  scrollView_->setClipsToBounds(true);
  scrollView_->layer().setCornerRadius(innerRadius);
  view_->addSubview(scrollView_);

  // y is the bottom edge of what has been placed so far. Zero means nothing stands above, and the
  // button code relies on that to leave out the top separator.
  double y = 0;
  if (!title_.empty()) {
    titleLabel_ = textLabel(title_, titleTextColor_, titleTextAlignment, titleFont_, 10, m, W - 20);
    scrollView_->addSubview(titleLabel_);
    y = titleLabel_->frame().maxY();
  }
  if (!message_.empty()) {
    // Without a title the two half margins add up to a full one, so an alert's message starts at
    // 16. Below a title ending at 40 it starts at 48 in an alert and at 40 - 4 + 6 = 42 in a
    // sheet.
    if (y == 0)
      y = m / 2;
    else if (sheet)
      y -= m / 3;
    y += m / 2;
    messageLabel_ = textLabel(message_, messageTextColor_, messageTextAlignment, messageFont, 10, y, W - 20);
    scrollView_->addSubview(messageLabel_);
    y = messageLabel_->frame().maxY();
  }

  // A custom view takes precedence over the content of the alert's type. Its container spans the
  // full width and the view keeps its own size, centred: 200 wide in 270 starts at x = 35.
  if (innerView_) {
    innerContainerView_ = std::make_shared<ui::View>(Rect(0, y + m, W, innerView_->bounds().height()));
    innerContainerView_->setBackgroundColor(ui::Color::clear());
    Size s = innerView_->bounds().size;
    innerView_->setFrame(Rect((W - s.width) / 2, 0, s.width, s.height));
    innerContainerView_->addSubview(innerView_);
    scrollView_->addSubview(innerContainerView_);
    y = innerContainerView_->frame().maxY();
  } else if (type_ == QBAlertViewType::TextFields) {
    for (uint64_t i = 0; i < numberOfTextFields_; ++i) {
      // The margin comes once, above the first separator; after that separators and fields touch.
      // From y = 40 in an alert, with a separator of 0.5 and fields of 30, the first field spans
      // 56.5 to 86.5 and the second starts at 87.
      if (i == 0) y += m;
      scrollView_->addSubview(separator(separatorsColor, Rect(0, y, W, t)));
      y += t;
      auto field = std::make_shared<QBAlertViewTextField>(Rect(0, y, W, textFieldsHeight));
      field->setDelegate(adapter_);
      field->setTag(static_cast<int64_t>(i));
      field->setBackgroundColor(textFieldsBackgroundColor);
      field->setTextColor(textFieldsTextColor);
      field->setFont(textFieldsFont);
      field->setTextAlignment(textFieldsTextAlignment);
      field->setClearsOnBeginEditing(textFieldsClearsOnBeginEditing);
      field->setAdjustsFontSizeToFitWidth(textFieldsAdjustsFontSizeToFitWidth);
      field->setMinimumFontSize(textFieldsMinimumFontSize);
      field->setClearButtonMode(static_cast<ui::TextFieldViewMode>(textFieldsClearButtonMode));
      field->setReturnKeyType(i + 1 < numberOfTextFields_ ? ui::ReturnKeyType::Next : ui::ReturnKeyType::Done);
      // The handler runs after the defaults, so it can override them, and before the frame is read
      // below, so a height it changes moves what follows.
      if (textFieldsSetupHandler_) textFieldsSetupHandler_(*field, i);
      scrollView_->addSubview(field);
      textFields_.push_back(field);
      y = field->frame().maxY();
    }
    // The button code adds a margin before its separator. Taking it off here lets that separator
    // sit directly under the last field.
    y -= m;
  } else if (type_ == QBAlertViewType::ProgressView) {
    progressView_ = std::make_shared<ui::ProgressView>();
    progressView_->setProgress(progress_);
    progressView_->setBackgroundColor(ui::Color::clear());
    progressView_->setProgressTintColor(progressViewProgressTintColor_);
    progressView_->setTrackTintColor(progressViewTrackTintColor);
    // Images are set only when given, which leaves the tinted bar in place otherwise.
    if (progressViewProgressImage) progressView_->setProgressImage(progressViewProgressImage);
    if (progressViewTrackImage) progressView_->setTrackImage(progressViewTrackImage);
    progressView_->setFrame(Rect(10, y + m, W - 20, progressView_->bounds().height()));
    scrollView_->addSubview(progressView_);
    y = progressView_->frame().maxY();
  } else if (type_ == QBAlertViewType::ActivityIndicator) {
    activityIndicator_ = std::make_shared<ui::ActivityIndicatorView>(
        static_cast<ui::ActivityIndicatorViewStyle>(activityIndicatorViewStyle));
    activityIndicator_->setColor(activityIndicatorViewColor_);
    activityIndicator_->setBackgroundColor(ui::Color::clear());
    activityIndicator_->startAnimating();
    Size s = activityIndicator_->bounds().size;
    activityIndicator_->setFrame(Rect((W - s.width) / 2, y + m, s.width, s.height));
    scrollView_->addSubview(activityIndicator_);
    y = activityIndicator_->frame().maxY();
  }
  if ((type_ == QBAlertViewType::ActivityIndicator || type_ == QBAlertViewType::ProgressView) &&
      !progressLabelText_.empty()) {
    progressLabel_ = std::make_shared<ui::Label>();
    progressLabel_->setTextColor(progressLabelTextColor);
    progressLabel_->setTextAlignment(progressLabelTextAlignment);
    progressLabel_->setNumberOfLines(static_cast<int>(progressLabelNumberOfLines));
    progressLabel_->setFont(progressLabelFont);
    progressLabel_->setLineBreakMode(static_cast<ui::LineBreakMode>(progressLabelLineBreakMode));
    // The height of one line is measured with a sample and multiplied by the line count, so the
    // space does not depend on the current text. Two lines of 17 reserve 34 even for a short
    // label, and a later, longer text needs no new layout.
    progressLabel_->setText("X");
    double lineHeight = progressLabel_->sizeThatFits(Size(kUnlimited, kUnlimited)).height;
    progressLabel_->setText(progressLabelText_);
    progressLabel_->setFrame(
        Rect(10, y + m / 2, W - 20, static_cast<double>(progressLabelNumberOfLines) * lineHeight));
    scrollView_->addSubview(progressLabel_);
    y = progressLabel_->frame().maxY();
  }

  // The separate cancel button lies outside the scroll view, with its own shadow and blur. The
  // button is inserted last, above its blur, so that it is visible.
  if (cancelSeparate()) {
    shadowCancelView_ = makeShadowView();
    view_->insertSubviewBelow(shadowCancelView_, scrollView_.get());
    blurCancelView_ = makeBlurView();
    view_->insertSubviewAbove(blurCancelView_, scrollView_.get());
    cancelButton_ = makeButton(cancelButtonTitle_, cancelButtonLook_, cancelButtonEnabled_);
    cancelButton_->layer().setCornerRadius(innerRadius);
    cancelButton_->setClipsToBounds(true);
    // The alert holds the button and the button holds this handler, so a strong pointer here would
    // keep the alert alive in a cycle.
    std::weak_ptr<QBAlertView> weak = weak_from_this();
    cancelButton_->addTarget(this, [weak](ui::Control& c) {
      if (auto self = weak.lock()) self->cancelAction(&c);
    }, ui::kControlEventTouchUpInside);
    view_->insertSubviewAbove(cancelButton_, blurCancelView_.get());
  }

  // The call moves y on to the end of the buttons, so the content size must be set after it.
  makeRowOrTable(y);
  scrollView_->setContentSize(Size(W, y));
}

std::shared_ptr<QBAlertViewButton> QBAlertView::makeButton(const std::string& title, const ButtonLook& look,
                                                           bool enabled) {
  auto b = std::make_shared<QBAlertViewButton>();
  b->setTitle(title);
  b->setTitleColor(look.titleColor, ui::kControlStateNormal);
  b->setTitleColor(look.titleColorHighlighted, ui::kControlStateHighlighted);
  // Selected shares the highlighted look in title, background and image, so a button marked
  // selected on a tap goes on looking pressed.
  b->setTitleColor(look.titleColorHighlighted, ui::kControlStateSelected);
  b->setTitleColor(look.titleColorDisabled, ui::kControlStateDisabled);
  b->setBackgroundColor(look.backgroundColor, ui::kControlStateNormal);
  b->setBackgroundColor(look.backgroundColorHighlighted, ui::kControlStateHighlighted);
  b->setBackgroundColor(look.backgroundColorHighlighted, ui::kControlStateSelected);
  b->setBackgroundColor(look.backgroundColorDisabled, ui::kControlStateDisabled);
  b->setImage(look.iconImage, ui::kControlStateNormal);
  b->setImage(look.iconImageHighlighted, ui::kControlStateHighlighted);
  b->setImage(look.iconImageHighlighted, ui::kControlStateSelected);
  b->setImage(look.iconImageDisabled, ui::kControlStateDisabled);
  ui::Label& label = b->titleLabel();
  label.setFont(look.font);
  label.setNumberOfLines(static_cast<int>(look.numberOfLines));
  label.setLineBreakMode(static_cast<ui::LineBreakMode>(look.lineBreakMode));
  label.setMinimumScaleFactor(look.minimumScaleFactor);
  label.setAdjustsFontSizeToFitWidth(look.adjustsFontSizeToFitWidth);
  label.setTextAlignment(look.textAlignment);
  // The label's own alignment acts within the label; this one moves the label and icon within the
  // button. Alignments other than left and right are centred.
  b->setContentHorizontalAlignment(look.textAlignment == ui::TextAlignment::Left    ? ui::ControlContentHorizontalAlignment::Left
                                   : look.textAlignment == ui::TextAlignment::Right ? ui::ControlContentHorizontalAlignment::Right
                                                                                     : ui::ControlContentHorizontalAlignment::Center);
  b->setIconPosition(look.iconPosition);
  if (look.iconImage && !title.empty()) b->setTitleEdgeInsets({0, 4, 0, 4});
  b->setEnabled(enabled);
  return b;
}

// Places the buttons side by side if they fit and otherwise hands over to makeTable. Either way y
// enters as the bottom of the content above and leaves as the bottom of the buttons. A separate
// cancel button is not counted, since it has been built already.
void QBAlertView::makeRowOrTable(double& y) {
  const bool sheet = style_ == QBAlertViewStyle::ActionSheet;
  const double W = width();
  const double m = sheet ? 12 : 16;
  const double t = QBAlertViewHelper::separatorHeight();
  const bool cancelInRow = !cancelButtonTitle_.empty() && !cancelSeparate();
  const size_t n = buttonTitles_.size() + (destructiveButtonTitle_.empty() ? 0 : 1) + (cancelInRow ? 1 : 0);
  // With no buttons a bottom margin closes the panel. The return also keeps the division by n
  // below from dividing by zero.
  if (n == 0) {
    y += m;
    return;
  }
  // An alert may hold up to three buttons in a row, a sheet just one. Two plain buttons with a
  // destructive and a cancel button make four and go to the table.
  bool row = !oneRowOneButton && ((!sheet && n <= 3) || (sheet && n == 1));
  const double w = W / static_cast<double>(n);
  if (row && w < kMinimumButtonWidth) row = false;
  if (!row) return makeTable(y);

  std::weak_ptr<QBAlertView> weak = weak_from_this();
  // From left to right the row shows cancel, destructive, then the plain buttons. The table orders
  // them differently: destructive first and cancel last.
  std::vector<std::shared_ptr<QBAlertViewButton>> order;
  if (cancelInRow) {
    cancelButton_ = makeButton(cancelButtonTitle_, cancelButtonLook_, cancelButtonEnabled_);
    cancelButton_->addTarget(this, [weak](ui::Control& c) {
      if (auto self = weak.lock()) self->cancelAction(&c);
    }, ui::kControlEventTouchUpInside);
    order.push_back(cancelButton_);
  }
  if (!destructiveButtonTitle_.empty()) {
    destructiveButton_ = makeButton(destructiveButtonTitle_, destructiveButtonLook_, destructiveButtonEnabled_);
    destructiveButton_->addTarget(this, [weak](ui::Control& c) {
      if (auto self = weak.lock()) self->destructiveAction(&c);
    }, ui::kControlEventTouchUpInside);
    order.push_back(destructiveButton_);
  }
  std::shared_ptr<QBAlertViewButton>* plain[] = {&firstButton_, &secondButton_, &thirdButton_};
  for (size_t i = 0; i < buttonTitles_.size() && i < 3; ++i) {
    *plain[i] = makeButton(buttonTitles_[i], lookForIndex(i), buttonsEnabled_[i]);
    (*plain[i])->addTarget(this, [weak, i](ui::Control& c) {
      auto self = weak.lock();
      if (!self) return;
      // Selected before the action runs, so the button keeps its pressed look while the alert
      // reacts.
      c.setSelected(true);
      // The index counts plain buttons alone, because buttonTitles_ has not been extended when a
      // row is used.
      self->actionAtIndex(i, self->buttonTitles_[i]);
    }, ui::kControlEventTouchUpInside);
    order.push_back(*plain[i]);
  }
  // One title too wide for its share sends the whole set to the table. None of these buttons has
  // been added to a view yet, so dropping the references is enough.
  for (auto& b : order) {
    if (b->sizeThatFits(Size(kUnlimited, kUnlimited)).width > w) {
      // A separate cancel button is already in the view tree and must survive the switch to the
      // table.
      if (cancelInRow) cancelButton_.reset();
      destructiveButton_.reset();
      firstButton_.reset();
      secondButton_.reset();
      thirdButton_.reset();
      return makeTable(y);
    }
  }
  if (y != 0) {
    scrollView_->addSubview(separator(separatorsColor, Rect(0, y + m, W, t)));
    y += m + t;
  }
  double x = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    // Each button after the first gives up the thickness of its separator, so the row still ends
    // at the panel's edge. For two buttons in 270 with a separator of 0.5, the second starts at
    // 135.5, is 134.5 wide and ends at 270.
    double bw = i == 0 ? w : w - t;
    if (i > 0) {
      scrollView_->addSubview(separator(separatorsColor, Rect(x, y, t, buttonsHeight_)));
      x += t;
    }
    order[i]->setFrame(Rect(x, y, bw, buttonsHeight_));
    scrollView_->addSubview(order[i]);
    x += bw;
  }
  y += buttonsHeight_;
}

// Merges the destructive and cancel titles into buttonTitles_ so that a row number indexes it
// directly. The looks and enabled flags are not shifted, so configCell has to translate rows back
// to plain button indexes.
void QBAlertView::makeTable(double& y) {
  const bool sheet = style_ == QBAlertViewStyle::ActionSheet;
  const double W = width();
  const double m = sheet ? 12 : 16;
  const double t = QBAlertViewHelper::separatorHeight();
  if (!destructiveButtonTitle_.empty()) buttonTitles_.insert(buttonTitles_.begin(), destructiveButtonTitle_);
  if (!cancelButtonTitle_.empty() && !cancelSeparate()) buttonTitles_.push_back(cancelButtonTitle_);
  tableView_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  tableView_->setBackgroundColor(ui::Color::clear());
  // Each row draws its own separator and the last none; the table's own
  // lines would double them and put one under the last row.
  tableView_->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
  // The table gets its full height and the enclosing scroll view does the scrolling.
  tableView_->setScrollEnabled(false);
  tableView_->setClipsToBounds(false);
  tableView_->registerCell("cell", [] { return std::make_shared<QBAlertViewCell>("cell"); });
  tableView_->setDataSource(adapter_);
  tableView_->setDelegate(adapter_);
  // With nothing above, -m and the m added below cancel out and the table starts at 0 without a
  // header. Otherwise the header serves as the separator under the content.
  if (y == 0) {
    y = -m;
  } else {
    tableView_->setTableHeaderView(separator(separatorsColor, Rect(0, 0, W, t)));
  }
  y += m;
  // The width is set before the row heights are asked for, since the table itself is passed to
  // heightForRow. The real height follows: a header of 0.5 and three rows of 44 give 132.5.
  tableView_->setFrame(Rect(0, y, W, 0));
  double height = tableView_->tableHeaderView() ? t : 0;
  for (int r = 0; r < rowCount(); ++r) height += adapter_->heightForRow(*tableView_, ui::IndexPath::forRow(r, 0));
  tableView_->setFrame(Rect(0, y, W, height));
  tableView_->reloadData();
  scrollView_->addSubview(tableView_);
  y = tableView_->frame().maxY();
}

// Translates a table row into the look and state of its button. With a destructive button, two
// plain ones and a cancel button in the table, row 0 is destructive, rows 1 and 2 are plain
// buttons 0 and 1, and row 3 is cancel.
void QBAlertView::configCell(QBAlertViewCell& cell, int row) const {
  const bool destructive = !destructiveButtonTitle_.empty();
  const bool cancelRow = !cancelButtonTitle_.empty() && !cancelSeparate() && row == rowCount() - 1;
  ButtonLook look;
  bool enabled;
  if (row == 0 && destructive) {
    look = destructiveButtonLook_;
    enabled = destructiveButtonEnabled_;
  } else if (cancelRow) {
    look = cancelButtonLook_;
    enabled = cancelButtonEnabled_;
  } else {
    uint64_t index = static_cast<uint64_t>(row - (destructive ? 1 : 0));
    look = lookForIndex(index);
    // A plain button without an entry in the flags counts as disabled, which also avoids reading
    // past the end.
    enabled = index < buttonsEnabled_.size() && buttonsEnabled_[index];
  }
  cell.titleColor = look.titleColor;
  cell.titleColorHighlighted = look.titleColorHighlighted;
  cell.titleColorDisabled = look.titleColorDisabled;
  cell.backgroundColorNormal = look.backgroundColor;
  cell.backgroundColorHighlighted = look.backgroundColorHighlighted;
  cell.backgroundColorDisabled = look.backgroundColorDisabled;
  cell.image = look.iconImage;
  cell.imageHighlighted = look.iconImageHighlighted;
  cell.imageDisabled = look.iconImageDisabled;
  cell.iconPosition = look.iconPosition;
  ui::Label& label = cell.textLabel();
  label.setText(buttonTitles_[static_cast<size_t>(row)]);
  label.setFont(look.font);
  label.setNumberOfLines(static_cast<int>(look.numberOfLines));
  label.setLineBreakMode(static_cast<ui::LineBreakMode>(look.lineBreakMode));
  label.setMinimumScaleFactor(look.minimumScaleFactor);
  label.setAdjustsFontSizeToFitWidth(look.adjustsFontSizeToFitWidth);
  label.setTextAlignment(look.textAlignment);
  cell.separatorView().setBackgroundColor(separatorsColor);
  cell.separatorView().setHidden(row == rowCount() - 1);
  cell.setEnabled(enabled);
}

// Places the panel for a screen size, the keyboard and the shown or hidden state; a size of 0 x 0
// means the controller's current bounds. It does nothing without view_, but with it
// subviewsValidate must have run, since the scroll, shadow and blur views are used unchecked.
void QBAlertView::layoutValidateWithSize(Size size) {
  if (!view_) return;
  Size S = (size.width == 0 && size.height == 0) ? viewController_->view()->bounds().size : size;
  const double W = width();
  const double bh = buttonsHeight_;
  const bool separate = cancelSeparate();
  view_->setFrame(Rect(0, 0, S.width, S.height));
  backgroundView_->setFrame(Rect(0, 0, S.width, S.height));

  const double statusBar = windowLevel == 1 ? QBAlertViewHelper::statusBarHeight() : 0;
  // h is the greatest height the panel may take. A screen of 568 with a keyboard of 216, vertical
  // offsets of 8 and a status bar of 20 leaves 316.
  double h = S.height - keyboardHeight_ - 2 * offsetVertical - statusBar;
  if (heightMax != kUnset) h = std::min(h, heightMax);
  // Room is kept for the separate button and its gap. Otherwise, when a touch outside cancels,
  // there is no cancel button and the sides are narrow, two button heights stay free: a width of
  // 320 with a panel of 270 and buttons of 44 is below 358, so h loses 88.
  if (separate)
    h -= bh + cancelButtonOffsetY;
  else if (cancelOnTouch_ && cancelButtonTitle_.empty() && S.width < W + 2 * bh)
    h -= 2 * bh;
  const double content = scrollView_->contentSize().height;
  // Short content shrinks the panel; taller content scrolls inside it.
  double H = std::min(h, content);
  double x = (S.width - W) / 2;
  double y;
  ui::AffineTransform transform;
  double alpha = 1;
  const bool notRetina = QBAlertViewHelper::isNotRetina();
  if (style_ == QBAlertViewStyle::ActionSheet && !padCentered()) {
    // Measured up from the bottom edge. For a height of 568, a panel of 200, both offsets 8 and a
    // button of 44, the panel spans 308 to 508 and the separate button 516 to 560.
    y = S.height - offsetVertical - (separate ? bh + cancelButtonOffsetY : 0) - H;
    Rect panel(x, y, W, H);
    Rect cancel(x, S.height - cancelButtonOffsetY - bh, W, bh);
    scrollViewCenterShowed_ = centerOf(panel);
    cancelButtonCenterShowed_ = centerOf(cancel);
    // This is the distance from the panel's top to the bottom of the screen: 200 + 8 + 52 = 260 in
    // that example, and 308 + 260 = 568. The hidden centre goes further by the border and shadow
    // radius, so that the shadow leaves the screen too.
    double d = H + offsetVertical + (separate ? bh + cancelButtonOffsetY : 0);
    scrollViewCenterHidden_ = Point(scrollViewCenterShowed_.x,
                                    scrollViewCenterShowed_.y + d + layerBorderWidth + layerShadowRadius);
    cancelButtonCenterHidden_ = Point(cancelButtonCenterShowed_.x, cancelButtonCenterShowed_.y + d);
    // Until the alert is showing, the panel and button wait below the screen, both shifted by the
    // same distance so that their gap stays the same.
    if (!showing_) {
      y += d;
      cancel.origin.y += d;
    }
    if (separate && cancelButton_) {
      cancelButton_->setFrame(cancel);
      shadowCancelView_->setFrame(grown(cancel, layerBorderWidth + layerShadowRadius));
      blurCancelView_->setFrame(grown(cancel, layerBorderWidth));
    }
  } else {
    // Centres the panel between status bar and keyboard: with 568, 216, 20 and a panel of 200, y
    // is 76 + 10 = 86, and its middle, 186, lies halfway between 20 and 352.
    y = (S.height - keyboardHeight_ - H) / 2 + statusBar / 2;
    if (!showing_) {
      transform = ui::AffineTransform::scale(initialScale, initialScale);
      alpha = 0;
    }
  }
  // At a scale of 1 a point is a whole pixel, so fractional edges would look blurred.
  if (notRetina) {
    x = std::round(x);
    y = std::round(y);
    H = std::round(H);
    if (H - content == 1) H -= 2;
  }
  Rect panel(x, y, W, H);
  // The three views share a centre, transform and alpha, so they scale and fade as one panel.
  placeWithTransform(*scrollView_, panel, transform, alpha);
  placeWithTransform(*shadowView_, grown(panel, layerBorderWidth + layerShadowRadius), transform, alpha);
  // The shadow is drawn for the view's size, so a new frame needs a new drawing.
  shadowView_->setNeedsDisplay();
  placeWithTransform(*blurView_, grown(panel, layerBorderWidth), transform, alpha);
}
