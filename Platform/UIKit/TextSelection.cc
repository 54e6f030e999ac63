#include "Platform/UIKit/TextSelection.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "Platform/Foundation/StringUtf16.h"
#include "Platform/UIKit/TextView.h"

namespace ui {

namespace {

// The ends of the last selection made here, while it stays.
struct Kept {
  std::weak_ptr<const Responder> view;
  ns::Range range;
  TextSelection::Ends ends;
};

Kept& kept() {
  static Kept k;
  return k;
}

bool isLineBreak(char16_t unit) { return unit == u'\n' || unit == u'\r' || unit == 0x2028 || unit == 0x2029; }

}  // namespace

TextSelection::Ends TextSelection::ends(const TextView& view) {
  ns::Range selection = view.selectedRange();
  const Kept& k = kept();
  if (k.view.lock().get() == &view && k.range == selection) return k.ends;
  return {selection.location, selection.end()};
}

void TextSelection::select(TextView& view, size_t anchor, size_t active) {
  size_t from = std::min(anchor, active), to = std::max(anchor, active);
  view.setSelectedRange(ns::Range{from, to - from});
  // What is typed over it takes the look of what it replaces.
  const ns::AttributedString& text = view.attributedText();
  if (size_t start = view.selectedRange().location; start < text.length())
    view.setTypingAttributes(text.attributesAtIndex(start));
  kept() = Kept{view.weak_from_this(), view.selectedRange(), Ends{anchor, active}};
}

ns::Range TextSelection::wordAt(std::u16string_view text, size_t index) {
  index = std::min(index, text.size());
  // Past a line's last character, the word it ends with.
  if (index > 0 && (index == text.size() || isLineBreak(text[index])) && !isLineBreak(text[index - 1])) --index;
  if (index >= text.size() || isLineBreak(text[index])) return ns::Range{index, 0};
  // A word break iterator is costly to make: one, reading an alias of the
  // text given.
  thread_local std::unique_ptr<icu::BreakIterator> words = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    return U_FAILURE(status) ? nullptr : std::move(it);
  }();
  ns::Range word = ns::rangeOfComposedCharacterSequenceAtIndex(text, index);
  if (!words) return word;
  icu::UnicodeString alias(false, text.data(), static_cast<int32_t>(text.size()));
  words->setText(alias);
  int32_t at = static_cast<int32_t>(word.location);
  int32_t start = words->isBoundary(at) ? at : words->preceding(at);
  int32_t end = words->following(at);
  if (start < 0 || end == icu::BreakIterator::DONE || end <= start) return word;
  return ns::Range{size_t(start), size_t(end - start)};
}

}  // namespace ui
