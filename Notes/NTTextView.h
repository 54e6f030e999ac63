// The note editor's text view. Pasting takes the pasteboard's plain text,
// so what another program copied never brings its own fonts, colours or
// images; what was copied or cut from a note here comes back with its
// look and pictures (the pasteboard keeps them beside its plain text). A
// picture on the pasteboard goes to the picture taker, which puts it in
// the note as a photo; without one, or without text, nothing is pasted. Text typed or pasted that
// would make the note larger than a note holds (ActionHelper.h) is
// refused whole, with the reason Jotshare gives for such a text.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/UIKit/Image.h"
#include "Platform/UIKit/TextView.h"

class NTTextView : public ui::TextView {
 public:
  // The title of the alert that gives the reason.
  static constexpr const char* kRefusedTitle = "This text cannot be added to the note";

  using ui::TextView::TextView;
  void insertText(const std::string& text) override;
  void paste() override;
  bool pastesImages() const override { return static_cast<bool>(pictureTaker_); }
  void setPictureTaker(std::function<void(ui::ImagePtr)> taker) { pictureTaker_ = std::move(taker); }
  // The alert giving why a text cannot be added (one too large to be read).
  void refuse(const std::string& reason) const;

 private:
  // Why `units` UTF-16 units typed in place of the selection make the note
  // too large, or nothing when they fit.
  // What is added: `added`, rich text of its own; else text in the typing
  // attributes.
  std::optional<std::string> tooLargeReason(size_t units, const ns::AttributedString* added = nullptr) const;

  std::function<void(ui::ImagePtr)> pictureTaker_;
};
