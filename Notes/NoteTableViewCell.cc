/*
 * Lays out a table row by hand from fixed margins and the date's measured width. Hiding the image
 * only changes the title's offset and the image's alpha; layoutSubviews reads that offset, so a
 * change shows once a layout pass runs.
 */
#include "Notes/NoteTableViewCell.h"

#include <algorithm>
#include <cmath>

#include "Notes/NTAppearance.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Image.h"
#include "Platform/UIKit/ImageView.h"
#include "Platform/UIKit/Label.h"

namespace {
constexpr double kMargin = 16;
constexpr double kImageSide = 22;
constexpr double kGap = 8;
}  // namespace

NoteTableViewCell::NoteTableViewCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
  // The list's mark of a note with a reminder; the folder lists put their
  // own images here.
  imageView_ = std::make_shared<ui::ImageView>(ui::Image::named("Reminder"));
  titleLabel_ = std::make_shared<ui::Label>();
  dateLabel_ = std::make_shared<ui::Label>();
  dateLabel_->setTextAlignment(ui::TextAlignment::Right);
  contentView().addSubview(imageView_);
  contentView().addSubview(titleLabel_);
  contentView().addSubview(dateLabel_);
  setBackgroundColor(ui::Color::clear());
  auto selected = ui::View::make();
  selected->setBackgroundColor(NTAppearance::selectedCellBackgroundColor());
  setSelectedBackgroundView(selected);
  setNeedsLayout();
}

void NoteTableViewCell::setHideImage(bool hide, bool animated) {
  if (hide == hideImage_) return;
  hideImage_ = hide;
  // Flushes pending layout at the old offset first, so the image's frame has its laid-out width
  // and an animation starts from the current positions.
  layoutIfNeeded();
  // Hidden, the title starts at 16 + 22 - 22 = 16, the left margin; shown, at 16 + 22 + 5 = 43.
  titleLeading_ = hide ? -imageView_->frame().width() : kImageSpacing;
  setNeedsLayout();
  double alpha = hide ? 0 : 1;
  if (!animated) {
    imageView_->setAlpha(alpha);
    layoutIfNeeded();
    return;
  }
  // Held weakly so the animation does not keep the cell alive; shared_from_this needs the cell to
  // be owned by a shared_ptr.
  std::weak_ptr<NoteTableViewCell> weak = std::static_pointer_cast<NoteTableViewCell>(shared_from_this());
  ui::View::animate(kAnimationDuration, [weak, alpha] {
    auto self = weak.lock();
    if (!self) return;
    self->imageView_->setAlpha(alpha);
    self->layoutIfNeeded();
  });
}

void NoteTableViewCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  ui::Rect b = contentView().bounds();
  imageView_->setFrame(ui::Rect(kMargin, (b.height() - kImageSide) / 2, kImageSide, kImageSide));
  ui::Size date = dateLabel_->sizeThatFits(ui::Size{b.width() / 2, b.height()});
  // Rounded up so a fractional width does not cut the text.
  double dateWidth = dateLabel_->text().empty() ? 0 : std::ceil(date.width);
  double dateX = b.width() - kMargin - dateWidth;
  dateLabel_->setFrame(ui::Rect(dateX, 0, dateWidth, b.height()));
  double titleX = imageView_->frame().maxX() + titleLeading_;
  // At width 320 with a 60-wide date, dateX is 244 and the title ends at 236; without a date it
  // ends at 304.
  double titleRight = dateWidth > 0 ? dateX - kGap : b.width() - kMargin;
  titleLabel_->setFrame(ui::Rect(titleX, 0, std::max(0.0, titleRight - titleX), b.height()));
}

const bool NoteTableViewCell::runtimeClass_ = rt::registerClassMembers<NoteTableViewCell>(
    {rt::objectMember("titleLabel_", &NoteTableViewCell::titleLabel_),
     rt::objectMember("dateLabel_", &NoteTableViewCell::dateLabel_),
     rt::objectMember("imageView_", &NoteTableViewCell::imageView_)});
