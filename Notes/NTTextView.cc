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
  if (auto text = ui::Pasteboard::general().string()) insertText(*text);
}

std::optional<std::string> NTTextView::tooLargeReason(size_t units) const {
  const ns::AttributedString& text = attributedText();
  const size_t length = text.length() - selectedRange().length + units;
  if (length > ActionHelper::kMaxTextLength) return ActionHelper::tooLargeReason(length);
  // What is typed is one run of the typing attributes, apart from its
  // neighbours at most.
  const size_t runs = text.runCount();
  if (ui::textWeight(length, runs + 2) <= ActionHelper::kMaxTextLength) return std::nullopt;
  if (runs <= 1 && (runs == 0 || joinsTheRun(text.attributesAtIndex(0), typingAttributes()))) return std::nullopt;
  return ActionHelper::tooLargeFormattedReason();
}
