#include "Notes/NTTextView.h"

#include "Libraries/AppSupportKit/TXKit.h"
#include "Notes/ActionHelper.h"
#include "Notes/NTLocalized.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/UIKit/Pasteboard.h"
#include "Platform/UIKit/TextWeight.h"

namespace {

// Whether text typed in `typing` joins a text of one run in `attributes`,
// the colour aside: the editor shows the note in a colour of its own and
// stores it in the note's.
bool joinsTheRun(ns::TextAttributes attributes, ns::TextAttributes typing) {
  attributes.erase(ns::kForegroundColorAttributeName);
  typing.erase(ns::kForegroundColorAttributeName);
  return attributes == typing;
}

}  // namespace

void NTTextView::insertText(const std::string& text) {
  if (auto reason = tooLargeReason(ns::utf16Length(text))) {
    refuse(*reason);
    return;
  }
  ui::TextView::insertText(text);
}

void NTTextView::refuse(const std::string& reason) const { TXKit::presentTitle(NTLocalized(kRefusedTitle), reason); }

void NTTextView::paste() {
  const auto& board = ui::Pasteboard::general();
  if (auto rich = board.attributedString()) {
    if (auto reason = tooLargeReason(rich->length(), &*rich)) {
      refuse(*reason);
      return;
    }
    insertAttributedText(*rich);
  } else if (auto text = board.string()) {
    insertText(*text);
  } else if (auto picture = board.image(); picture && pictureTaker_) {
    pictureTaker_(picture);
  }
}

std::optional<std::string> NTTextView::tooLargeReason(size_t units, const ns::AttributedString* added) const {
  const ns::AttributedString& text = attributedText();
  const size_t length = text.length() - selectedRange().length + units;
  if (length > ActionHelper::kMaxTextLength) return ActionHelper::tooLargeReason(length);
  // What is typed is one run of the typing attributes, apart from its
  // neighbours at most; what is pasted its own runs.
  const size_t runs = text.runCount();
  const size_t addedRuns = added ? added->runCount() : 1;
  if (ui::textWeight(length, runs + addedRuns + 1) <= ActionHelper::kMaxTextLength) return std::nullopt;
  if (addedRuns > 1) return ActionHelper::tooLargeFormattedReason();
  const ns::TextAttributes adding = added && added->length() ? added->attributesAtIndex(0) : typingAttributes();
  if (runs <= 1 && (runs == 0 || joinsTheRun(text.attributesAtIndex(0), adding))) return std::nullopt;
  return ActionHelper::tooLargeFormattedReason();
}
