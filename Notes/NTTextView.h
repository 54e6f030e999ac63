// The note editor's text view. Pasting takes only the pasteboard's plain
// text, so pasted content never brings its own fonts, colours or images;
// a pasteboard without text pastes nothing. Text typed or pasted that
// would make the note larger than a note holds (ActionHelper.h) is
// refused whole, with the reason Jotshare gives for such a text.
#pragma once

#include <optional>
#include <string>

#include "Platform/UIKit/TextView.h"

class NTTextView : public ui::TextView {
 public:
  // The title of the alert that gives the reason.
  static constexpr const char* kRefusedTitle = "This text cannot be added to the note";

  using ui::TextView::TextView;
  void insertText(const std::string& text) override;
  void paste() override;
  // The alert giving why a text cannot be added (one too large to be read).
  void refuse(const std::string& reason) const;

 private:
  // Why `units` UTF-16 units typed in place of the selection make the note
  // too large, or nothing when they fit.
  std::optional<std::string> tooLargeReason(size_t units) const;
};
