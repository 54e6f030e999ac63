/*
 * Lays out one row with a checkmark and keeps its image, button state and background in step with
 * a single flag. A tap on the button goes through checkmarkClicked(), which flips the flag by way
 * of setCheckmarkSelected() and then reports the new value; setting the flag from code reports
 * nothing.
 */
#include "Notes/BackupNoteTableViewCell.h"

#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Image.h"

BackupNoteTableViewCell::BackupNoteTableViewCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier),
      noteImageView_(std::make_shared<ui::ImageView>()),
      noteTitleLabel_(std::make_shared<ui::Label>()),
      noteDateLabel_(std::make_shared<ui::Label>()),
      checkmarkButton_(ui::Button::withType(ui::ButtonType::Custom)) {
  noteImageView_->setFrame(ui::Rect(10, 10, 24, 24));
  // Set here because setCheckmarkSelected(false) returns early on a new cell, whose flag is
  // already false.
  noteImageView_->setImage(ui::Image::named("Unchecked"));
  // Shares its centre, (22, 22), with the 24-point image, so the tappable area extends 10 points
  // past it on each side; the labels start where it ends, at x = 44.
  checkmarkButton_->setFrame(ui::Rect(0, 0, 44, 44));
  noteTitleLabel_->setFrame(ui::Rect(44, 4, 200, 22));
  noteDateLabel_->setFrame(ui::Rect(44, 24, 200, 18));
  contentView().addSubview(noteImageView_);
  contentView().addSubview(checkmarkButton_);
  contentView().addSubview(noteTitleLabel_);
  contentView().addSubview(noteDateLabel_);
  setBackgroundColor(ui::Color::clear());
  checkmarkButton_->addTarget(this, [this](ui::Control&) { checkmarkClicked(); }, ui::kControlEventTouchUpInside);
}

void BackupNoteTableViewCell::setCheckmarkSelected(bool selected) {
  if (selected == checkmarkSelected_) return;
  // Must change before updateBackground(), which reads it.
  checkmarkSelected_ = selected;
  // The toggle tells its state as the image shows it.
  checkmarkButton_->setSelected(selected);
  noteImageView_->setImage(ui::Image::named(selected ? "Checked" : "Unchecked"));
  updateBackground();
}

void BackupNoteTableViewCell::tintColorDidChange() {
  ui::TableViewCell::tintColorDidChange();
  // The background is a colour derived from the old tint, so it has to be worked out again.
  updateBackground();
}

void BackupNoteTableViewCell::updateBackground() {
  auto tint = tintColor();
  // Without a tint, even a checked row stays clear.
  setBackgroundColor(checkmarkSelected_ && tint ? tint->withAlphaComponent(0.05) : ui::Color::clear());
}

void BackupNoteTableViewCell::checkmarkClicked() {
  setCheckmarkSelected(!checkmarkSelected_);
  // Runs last, so the block finds the cell already showing the new state; calling an empty
  // std::function would throw.
  if (checkmarkChangedBlock_) checkmarkChangedBlock_(checkmarkSelected_);
}

const bool BackupNoteTableViewCell::runtimeClass_ = rt::registerClassMembers<BackupNoteTableViewCell>(
    {rt::objectMember("noteImageView_", &BackupNoteTableViewCell::noteImageView_),
     rt::objectMember("noteTitleLabel_", &BackupNoteTableViewCell::noteTitleLabel_),
     rt::objectMember("noteDateLabel_", &BackupNoteTableViewCell::noteDateLabel_),
     rt::objectMember("checkmarkButton_", &BackupNoteTableViewCell::checkmarkButton_)});
