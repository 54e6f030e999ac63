/*
 * Draws one row of an alert as a title, an optional icon and a separator line along the bottom.
 * Colours and images are held per state, and enabling, selecting or highlighting the cell copies
 * the matching set into the views. Layout then places the icon and label from the current image,
 * the text alignment and the icon position. Changing a stored colour or image therefore shows only
 * after the next state change.
 */
#include "Libraries/UIComponents/QBAlertViewCell.h"

#include <algorithm>
#include <limits>

#include "Libraries/UIComponents/QBAlertViewHelper.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/ImageView.h"
#include "Platform/UIKit/Label.h"

QBAlertViewCell::QBAlertViewCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
  setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  textLabel().setBackgroundColor(ui::Color::clear());
  imageView().setBackgroundColor(ui::Color::clear());
  separator_ = std::make_shared<ui::View>();
  addSubview(separator_);
}

// Highlighting takes precedence over the enabled flag; the disabled look appears only when
// highlighted is false.
void QBAlertViewCell::applyState(bool highlighted) {
  if (highlighted) {
    textLabel().setTextColor(titleColorHighlighted);
    imageView().setImage(imageHighlighted);
    setBackgroundColor(backgroundColorHighlighted);
  } else {
    textLabel().setTextColor(enabled_ ? titleColor : titleColorDisabled);
    imageView().setImage(enabled_ ? image : imageDisabled);
    setBackgroundColor(enabled_ ? backgroundColorNormal : backgroundColorDisabled);
  }
  // Cleared on each change so that the cell's own background colour shows behind the text and
  // icon.
  textLabel().setBackgroundColor(ui::Color::clear());
  imageView().setBackgroundColor(ui::Color::clear());
}

void QBAlertViewCell::setEnabled(bool enabled) {
  // Must be stored before applyState, which reads it to choose between the normal and disabled
  // sets.
  enabled_ = enabled;
  setUserInteractionEnabled(enabled);
  applyState(false);
}

void QBAlertViewCell::setSelected(bool selected, bool animated) {
  ui::TableViewCell::setSelected(selected, animated);
  // Selection and highlighting share one look, and the latest call decides: clearing the selection
  // shows the plain look even if the cell is still highlighted.
  applyState(selected);
}

void QBAlertViewCell::setHighlighted(bool highlighted, bool animated) {
  ui::TableViewCell::setHighlighted(highlighted, animated);
  applyState(highlighted);
}

void QBAlertViewCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double c = bounds().width(), k = bounds().height();
  auto img = imageView().image();
  const double iw = img ? img->size().width : 0;
  // Leaves 10 points at each side and, with an icon, its width plus an 8-point gap: a 300-point
  // row with a 20-point icon gives the label 252.
  const double tw = c - 20 - (img ? iw + 8 : 0);
  double x = 0;
  switch (textLabel().textAlignment()) {
    case ui::TextAlignment::Left:
      x = 10 + (img && iconPosition == 0 ? iw + 8 : 0);
      break;
    case ui::TextAlignment::Right:
      x = c - tw - 10 - (img && iconPosition == 1 ? iw + 8 : 0);
      break;
    default:
      // The label is centred, then shifted by half the space the icon takes: in that row 24
      // becomes 38 with the icon on the left, or 10 with it on the right.
      x = c / 2 - tw / 2;
      if (img) x += iconPosition == 0 ? iw / 2 + 4 : -(iw / 2 + 4);
      break;
  }
  textLabel().setFrame(ui::Rect(x, 8, tw, k - 16));
  if (img) {
    const double ih = img->size().height;
    double ix;
    if (textLabel().textAlignment() == ui::TextAlignment::Center) {
      // The label's frame is wider than its text, so the text is measured to put the icon beside
      // the words. With text 100 wide, the pair is 128 and starts at 86; the text, centred in its
      // frame, starts at 114, 8 points after the icon.
      double fit = textLabel().sizeThatFits(ui::Size{tw, k}).width;
      double pair = iw + 8 + fit;
      double left = c / 2 - pair / 2;
      ix = iconPosition == 0 ? left : left + fit + 8;
    } else {
      ix = iconPosition == 0 ? 10 : c - iw - 10;
    }
    imageView().setFrame(ui::Rect(ix, (k - ih) / 2, iw, ih));
  }
  const double t = QBAlertViewHelper::separatorHeight();
  separator_->setFrame(ui::Rect(0, k - t, c, t));
}

ui::Size QBAlertViewCell::sizeThatFits(ui::Size size) const {
  // The const_cast is needed to reach the label and image view from a const method; nothing is
  // modified through it here.
  auto* self = const_cast<QBAlertViewCell*>(this);
  ui::Size label = self->textLabel().sizeThatFits(size);
  auto img = self->imageView().image();
  ui::Size is = img ? img->size() : ui::Size();
  // The extra 16 matches the 8 points layoutSubviews keeps above and below the label.
  return ui::Size{std::min(std::max(label.width, is.width), size.width),
                  std::max(label.height, is.height) + 16};
}

// Exists for its initialiser, which registers the object fields by name during static
// initialisation. The names are plain strings, so renaming a field does not update its entry.
const bool QBAlertViewCell::runtimeClass_ = rt::registerClassMembers<QBAlertViewCell>(
    {rt::objectMember("titleColor", &QBAlertViewCell::titleColor),
     rt::objectMember("titleColorHighlighted", &QBAlertViewCell::titleColorHighlighted),
     rt::objectMember("titleColorDisabled", &QBAlertViewCell::titleColorDisabled),
     rt::objectMember("backgroundColorNormal", &QBAlertViewCell::backgroundColorNormal),
     rt::objectMember("backgroundColorHighlighted", &QBAlertViewCell::backgroundColorHighlighted),
     rt::objectMember("backgroundColorDisabled", &QBAlertViewCell::backgroundColorDisabled),
     rt::objectMember("image", &QBAlertViewCell::image),
     rt::objectMember("imageHighlighted", &QBAlertViewCell::imageHighlighted),
     rt::objectMember("imageDisabled", &QBAlertViewCell::imageDisabled),
     rt::objectMember("separator_", &QBAlertViewCell::separator_)});
