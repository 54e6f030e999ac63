/*
 * Plays the keys of a hardware keyboard on whatever holds the focus. Each call looks up the first
 * responder, returns false when it is of the wrong kind or the key cannot act, and otherwise makes
 * the change and ends in done(), which drains the main run loop. Typing and pasting text work on
 * any text input; arrows, styles, undo and the selection keys need a text view, and tab needs a
 * text field. Positions are UTF-16 units throughout, and a line means text between line breaks,
 * not a wrapped line on screen.
 */
#include "Platform/UIKit/HardwareKeyboard.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/UIKit/FontTraits.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Pasteboard.h"
#include "Platform/UIKit/Responder.h"
#include "Platform/UIKit/TextField.h"
#include "Platform/UIKit/TextInput.h"
#include "Platform/UIKit/TextSelection.h"
#include "Platform/UIKit/TextView.h"

namespace ui {

namespace {

// Null when nothing has the focus or when the responder does not take text.
TextInput* focusedInput() { return dynamic_cast<TextInput*>(currentFirstResponder()); }

// The start of the line `at` lies in.
size_t lineStart(const std::u16string& text, size_t at) {
  while (at > 0 && text[at - 1] != u'\n') --at;
  return at;
}

// The end of that line (its line break, or the end of the text).
size_t lineEnd(const std::u16string& text, size_t at) {
  while (at < text.size() && text[at] != u'\n') ++at;
  return at;
}

// Where the cursor goes from a selection, in UTF-16 units.
size_t cursorAfter(const std::u16string& text, ns::Range selection, HardwareKeyboard::Arrow arrow) {
  size_t at = selection.location;
  switch (arrow) {
    case HardwareKeyboard::Arrow::Left:
      // With a selection, Left and Right only collapse it, to its start or its end, and do not
      // move further.
      if (selection.length > 0) return at;
      if (at == 0) return 0;
      // Steps over a whole composed character, so the cursor never lands between the halves of a
      // surrogate pair.
      return ns::rangeOfComposedCharacterSequenceAtIndex(text, at - 1).location;
    case HardwareKeyboard::Arrow::Right:
      if (selection.length > 0) return at + selection.length;
      if (at >= text.size()) return text.size();
      return ns::rangeOfComposedCharacterSequenceAtIndex(text, at).end();
    case HardwareKeyboard::Arrow::Up: {
      size_t start = lineStart(text, at);
      if (start == 0) return 0;
      size_t previous = lineStart(text, start - 1);
      // Keeps the column, or stops at the end of a shorter line. In "ab\ncdef" with the cursor at
      // 6, the line starts at 3 and the previous one at 0; the column is 3 but "ab" has 2 units,
      // so the cursor goes to 2.
      return previous + std::min(at - start, start - 1 - previous);
    }
    case HardwareKeyboard::Arrow::Down: {
      size_t end = lineEnd(text, at);
      if (end >= text.size()) return text.size();
      size_t next = end + 1;
      // The same for the line below. In "abcd\nef" from 3, the next line starts at 5 and has 2
      // units, so the cursor goes to 7.
      return next + std::min(at - lineStart(text, at), lineEnd(text, next) - next);
    }
    case HardwareKeyboard::Arrow::Home: return lineStart(text, at);
    // Measured from the selection's end, while Home is measured from its start.
    case HardwareKeyboard::Arrow::End: return lineEnd(text, selection.end());
  }
  return at;
}

std::shared_ptr<const Font> fontIn(const TextView& view, const ns::TextAttributes& attributes) {
  auto it = attributes.find(ns::kFontAttributeName);
  auto font = it == attributes.end() ? nullptr : it->second.as<Font>();
  // Text without a font of its own takes the view's, which may be null too; callers check.
  return font ? font : view.font();
}

bool underlinedIn(const ns::TextAttributes& attributes) {
  auto it = attributes.find(ns::kUnderlineStyleAttributeName);
  return it != attributes.end() && it->second.boolValue();
}

// Puts `restyled` (the same characters) over the selection as one change
// and one undo step, the selection kept.
bool restyleSelection(TextView& view, const ns::AttributedString& restyled) {
  // Selection and typing attributes are read before the replacement and put back after it. The
  // range still fits because the characters are the same.
  ns::Range selection = view.selectedRange();
  ns::TextAttributes typing = view.typingAttributes();
  if (!view.replace(selection, restyled)) return false;
  view.setSelectedRange(selection);
  view.setTypingAttributes(std::move(typing));
  return true;
}

// Bold or italic: over the selection, on unless its first character has
// it already (then off), each run keeping its family and size; else for
// what is typed next. False, with nothing changed, where a font has no
// such face.
bool toggleFontTrait(TextView& view, uint32_t trait) {
  ns::Range selection = view.selectedRange();
  auto toggledTyping = [&](bool on) -> bool {
    ns::TextAttributes typing = view.typingAttributes();
    auto font = fontIn(view, typing);
    if (!font) return false;
    // Changes one bit and passes the others along, because fontWithTraits gives exactly the bits
    // it is asked for: bold on an italic font must ask for both.
    auto styled = fontWithTraits(*font, on ? font->symbolicTraits() | trait : font->symbolicTraits() & ~trait);
    if (!styled) return false;
    typing[ns::kFontAttributeName] = ns::AttributeValue(styled);
    view.setTypingAttributes(std::move(typing));
    return true;
  };
  if (selection.length == 0) {
    // A missing font counts as not having the trait; toggledTyping then finds no font either and
    // returns false.
    auto font = fontIn(view, view.typingAttributes());
    return toggledTyping(!font || !(font->symbolicTraits() & trait));
  }
  const ns::AttributedString& text = view.attributedText();
  auto first = fontIn(view, text.attributesAtIndex(selection.location));
  // The first character decides for the whole selection: with "a" bold and "b" plain, both become
  // plain.
  bool on = !first || !(first->symbolicTraits() & trait);
  ns::AttributedString restyled = text.attributedSubstring(selection);
  // The fonts are collected first and applied after the enumeration, so `restyled` does not change
  // while it is being walked, and one missing face leaves the view as it was. The ranges count
  // from the start of the selection, not of the text.
  std::vector<std::pair<ns::Range, std::shared_ptr<const Font>>> fonts;
  bool everyFace = true;
  restyled.enumerateAttributes(ns::Range{0, restyled.length()}, 0,
                               [&](const ns::TextAttributes& attributes, ns::Range run, bool* stop) {
                                 auto font = fontIn(view, attributes);
                                 uint32_t traits = font ? font->symbolicTraits() : 0;
                                 auto styled = font ? fontWithTraits(*font, on ? traits | trait : traits & ~trait) : nullptr;
                                 if (!styled) {
                                   everyFace = false;
                                   *stop = true;
                                   return;
                                 }
                                 fonts.emplace_back(run, styled);
                               });
  if (!everyFace) return false;
  for (const auto& [run, font] : fonts) restyled.addAttribute(ns::kFontAttributeName, ns::AttributeValue(font), run);
  if (!restyleSelection(view, restyled)) return false;
  // What is typed over the selection takes the style too.
  toggledTyping(on);
  return true;
}

// Underline, as bold: over the selection or for what is typed next.
bool toggleUnderline(TextView& view) {
  ns::Range selection = view.selectedRange();
  bool on = selection.length == 0 ? !underlinedIn(view.typingAttributes())
                                  : !underlinedIn(view.attributedText().attributesAtIndex(selection.location));
  if (selection.length > 0) {
    ns::AttributedString restyled = view.attributedText().attributedSubstring(selection);
    ns::Range all{0, restyled.length()};
    if (on) restyled.addAttribute(ns::kUnderlineStyleAttributeName, ns::AttributeValue(1), all);
    else restyled.removeAttribute(ns::kUnderlineStyleAttributeName, all);
    if (!restyleSelection(view, restyled)) return false;
  }
  // Done after restyleSelection, which puts the old typing attributes back and would undo this
  // change.
  ns::TextAttributes typing = view.typingAttributes();
  if (on) typing[ns::kUnderlineStyleAttributeName] = ns::AttributeValue(1);
  else typing.erase(ns::kUnderlineStyleAttributeName);
  view.setTypingAttributes(std::move(typing));
  return true;
}

bool done() {
  // Work queued by the key runs before the caller gets its answer.
  dispatch::RunLoop::main().drain();
  return true;
}

}  // namespace

bool HardwareKeyboard::type(const std::string& text) {
  TextInput* input = focusedInput();
  if (!input) return false;
  if (auto* view = dynamic_cast<TextView*>(input)) view->insertTypedText(text);
  else input->insertText(text);
  return done();
}

bool HardwareKeyboard::backspace() {
  TextInput* input = focusedInput();
  if (!input) return false;
  if (auto* view = dynamic_cast<TextView*>(input)) view->deleteTypedBackward();
  else input->deleteBackward();
  return done();
}

// A text view that cannot be edited gets pressReturn, like the other inputs, instead of a line
// break.
bool HardwareKeyboard::enter() {
  TextInput* input = focusedInput();
  if (!input) return false;
  // A line break typed goes on with the typing before it.
  if (auto* view = dynamic_cast<TextView*>(input); view && view->isEditable()) view->insertTypedText("\n");
  else input->pressReturn();
  return done();
}

bool HardwareKeyboard::arrow(Arrow arrow, bool extend) {
  auto* view = dynamic_cast<TextView*>(currentFirstResponder());
  if (!view) return false;
  // Holds the view until the call ends, since the selection change or the drain may run code that
  // lets go of it.
  auto keep = view->shared_from_this();
  ns::Range selection = view->selectedRange();
  const std::u16string& text = view->attributedText().utf16();
  if (extend) {
    TextSelection::Ends ends = TextSelection::ends(*view);
    // An empty range at the active end makes the arrow move it; passing the real selection would
    // collapse it instead. With the anchor at 2 and the active end at 5, Right selects 2 to 6.
    size_t active = cursorAfter(text, ns::Range{ends.active, 0}, arrow);
    if (active == ends.active) return false;
    TextSelection::select(*view, ends.anchor, active);
    view->scrollRangeToVisible(ns::Range{active, 0});
    return done();
  }
  size_t at = cursorAfter(text, selection, arrow);
  // Left on a selection from 2 to 5 also gives 2, its own start, but still has to collapse it,
  // hence the check on the length.
  if (at == selection.location && selection.length == 0) return false;
  view->setSelectedRange(ns::Range{at, 0});
  view->scrollRangeToVisible(ns::Range{at, 0});
  return done();
}

namespace {

// The focused text view's edit menu or undo manager, where it can act.
bool withFocusedView(const std::function<bool(TextView&)>& act) {
  auto* view = dynamic_cast<TextView*>(currentFirstResponder());
  if (!view) return false;
  auto keep = view->shared_from_this();
  // `act` returns false before it changes anything, and the run loop is then not drained.
  return act(*view) && done();
}

}  // namespace

bool HardwareKeyboard::selectAll() {
  return withFocusedView([](TextView& view) {
    if (!view.hasText()) return false;
    TextSelection::select(view, 0, view.attributedText().length());
    return true;
  });
}

bool HardwareKeyboard::copy() {
  return withFocusedView([](TextView& view) {
    if (view.selectedRange().length == 0) return false;
    view.copy();
    return true;
  });
}

bool HardwareKeyboard::cut() {
  return withFocusedView([](TextView& view) {
    // Copying needs only a selection; cutting also needs a view that can be edited.
    if (view.selectedRange().length == 0 || !view.isEditable()) return false;
    view.cut();
    return true;
  });
}

bool HardwareKeyboard::undo() {
  return withFocusedView([](TextView& view) {
    if (!view.isEditable() || !view.undoManager().canUndo()) return false;
    view.undoManager().undo();
    return true;
  });
}

bool HardwareKeyboard::redo() {
  return withFocusedView([](TextView& view) {
    if (!view.isEditable() || !view.undoManager().canRedo()) return false;
    view.undoManager().redo();
    return true;
  });
}

bool HardwareKeyboard::paste(const std::string& text) {
  TextInput* input = focusedInput();
  if (!input) return false;
  // The text goes on the general pasteboard even when the input below receives it directly.
  Pasteboard::general().setString(text);
  if (auto* view = dynamic_cast<TextView*>(input)) {
    view->paste();
  } else {
    input->insertText(text);
  }
  return done();
}

bool HardwareKeyboard::paste() {
  TextInput* input = focusedInput();
  if (!input) return false;
  auto& board = Pasteboard::general();
  if (auto* view = dynamic_cast<TextView*>(input)) {
    // A pasteboard with only pictures counts just for a view that takes pictures.
    if (!board.hasStrings() && !(board.hasImages() && view->pastesImages())) return false;
    auto keep = view->shared_from_this();
    view->paste();
  } else if (auto text = board.string()) {
    input->insertText(*text);
  } else {
    return false;
  }
  return done();
}

bool HardwareKeyboard::paste(ImagePtr picture) {
  auto* view = dynamic_cast<TextView*>(currentFirstResponder());
  // All checks come before the pasteboard is written, so a refused picture leaves its contents
  // alone.
  if (!picture || !view || !view->isEditable() || !view->pastesImages()) return false;
  auto keep = view->shared_from_this();
  Pasteboard::general().setImage(std::move(picture));
  view->paste();
  return done();
}

bool HardwareKeyboard::style(Style style) {
  auto* view = dynamic_cast<TextView*>(currentFirstResponder());
  // Comes before the typing step is ended, so a view that takes no styles is left untouched.
  if (!view || !view->allowsEditingTextAttributes() || !view->isEditable()) return false;
  auto keep = view->shared_from_this();
  // What is typed in the new style is a step of its own.
  view->endTypingStep();
  bool styled = style == Style::Underline ? toggleUnderline(*view)
                                          : toggleFontTrait(*view, style == Style::Bold ? kFontTraitBold : kFontTraitItalic);
  return styled && done();
}

bool HardwareKeyboard::tab(bool backward) {
  auto* current = dynamic_cast<TextField*>(currentFirstResponder());
  if (!current) return false;
  std::vector<TextField*> fields = Input::textFieldsOnScreen();
  auto place = [](const TextField* field) {
    Rect r = field->convertRectTo(field->bounds(), nullptr);
    // Pairs compare the top edge first, then the left, which gives rows from top to bottom and
    // each row from left to right. The stable sort keeps the given order for fields at the same
    // place.
    return std::pair(r.minY(), r.minX());
  };
  std::stable_sort(fields.begin(), fields.end(), [&](auto* a, auto* b) { return place(a) < place(b); });
  auto at = std::find(fields.begin(), fields.end(), current);
  // With a single field there is nowhere to go.
  if (at == fields.end() || fields.size() < 2) return false;
  size_t index = size_t(at - fields.begin());
  // Wraps round at both ends. Going back adds size - 1 rather than subtracting 1, which would
  // underflow at index 0: of three fields, (0 + 2) % 3 is 2, the last.
  TextField* next = fields[(index + (backward ? fields.size() - 1 : 1)) % fields.size()];
  auto keep = next->shared_from_this();
  // The next field may refuse the focus; the key then reports false.
  if (!next->becomeFirstResponder()) return false;
  return done();
}

}  // namespace ui
